#include "models/ModelTable.h"

#include <array>

#include "models/spectrum/Speccy128.h"
#include "models/spectrum/Speccy48.h"

namespace {

template <typename MachineClass>
std::unique_ptr<Machine> Make(Model model, MachineHostServices& host) {
  return std::make_unique<MachineClass>(model, host);
}

constexpr std::array kModels{
    ModelEntry{Model::spectrum_16k, Make<Speccy48>},
    ModelEntry{Model::spectrum_48k, Make<Speccy48>},
    ModelEntry{Model::spectrum_128k, Make<Speccy128>},
    ModelEntry{Model::spectrum_plus2, Make<Speccy128>},
};

}  // namespace

std::span<const ModelEntry> GetModelTable() { return kModels; }

const ModelEntry* FindModelEntry(Model model) {
  for (const ModelEntry& entry : kModels) {
    if (entry.model == model) return &entry;
  }
  return nullptr;
}

std::unique_ptr<Machine> CreateModelMachine(Model model, MachineHostServices& host) {
  const ModelEntry* entry = FindModelEntry(model);
  return entry ? entry->create(model, host) : nullptr;
}
