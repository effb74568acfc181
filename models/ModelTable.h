#pragma once
// The models a machine can be built for, one row each: the host creates every
// machine through this table and knows no model class.
#include <memory>
#include <span>
#include <string_view>

#include "foundation/Enums.h"

class Machine;
class MachineHostServices;

struct ModelEntry {
  Model model;
  // Builds the model's machine; Initialise is the caller's.
  std::unique_ptr<Machine> (*create)(Model model, MachineHostServices& host);
};

// The rows of the models that have a machine class, in Model order.
std::span<const ModelEntry> GetModelTable();
// The row of `model`, or null when no machine class builds it.
const ModelEntry* FindModelEntry(Model model);
// A new, not yet initialised machine of `model`; null when the table has no row for it.
std::unique_ptr<Machine> CreateModelMachine(Model model, MachineHostServices& host);
