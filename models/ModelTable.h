#pragma once
// The models a machine can be built for, one row each: the host creates every
// machine through this table and knows no model class. A row is the model's
// description as its machine class reads it (in the manner of a system
// description struct): ROM set, RAM, contention, timings, snapshot types and
// the devices it takes. The machine classes hold only what is truly their own
// (paging, display fetches).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "foundation/Enums.h"
#include "foundation/PeripheralType.h"
#include "machine/Machine.h"

class MachineHostServices;

// How the model's ULA behaves when it runs with late timings (the LateTimings
// setting, on the models for which Speccy::IsOriginalModel holds).
enum class LateULA : std::uint8_t {
  // INT comes one T-state earlier than on an early ULA, relative to display
  // fetches and contention. The frame still starts at INT, so the fetches and
  // the contention start one T-state later (the 128K).
  fetches_one_later,
  // INT comes one T-state early only when the CPU's refresh signal was active
  // in the T-state before the one in which INT would begin: a step ending with
  // an opcode fetch one T-state before the frame end is followed at once by
  // the interrupt. Fetches and contention stay where an early ULA has them
  // (the 16K and 48K).
  int_early_after_refresh,
};

struct ModelEntry {
  Model model = Model::none;
  // Builds the model's machine; Initialise is the caller's.
  std::unique_ptr<Machine> (*create)(Model model, MachineHostServices& host) = nullptr;
  // The display name (kModelNames).
  std::string_view name;
  // The ROM records in order: record 0 is the one mapped at reset.
  std::span<const ROMPage> roms;
  // The ROM that holds 48K BASIC.
  ROMPage basic48ROM = ROMPage::any;
  // Bytes of the RAM block, in the machine's stored page order.
  std::size_t ramSize = 0;
  // The highest address backed by RAM (RAMTOP as the ROM finds it).
  std::uint16_t ramTop = 0;
  // The 8 KiB blocks of the address space that the ULA contends at reset.
  std::array<bool, 8> contendedBlocks{};
  // Clock and screen geometry before the LateTimings adjustment.
  MachineTiming timing;
  LateULA lateULA = LateULA::fetches_one_later;
  FileFormat nativeSnapshot = FileFormat::none;
  // The snapshot types a machine of the model can be saved as.
  std::span<const FileFormat> savedSnapshots;
  // Bit (1 << type) for each device the model takes.
  std::uint32_t peripherals = 0;
  // The AY sound chip on the board, offered the port cycles after the
  // slotted devices.
  bool builtInAY = false;
  // Whether the Issue2 setting applies: the 16K and 48K boards came in
  // issues whose EAR input the MIC output alone can pull high.
  bool issue2Option = false;
  // Whether the ULA also stretches I/O and internal cycles that put a
  // contended address on the bus (all but the +2A and +3, whose gate array
  // contends memory cycles only).
  bool contendsInternalCycles = true;
};

// The row of `model`, or null when no machine class builds it.
const ModelEntry* FindModelEntry(Model model);
// A new, not yet initialised machine of `model`; null when the table has no row for it.
std::unique_ptr<Machine> CreateModelMachine(Model model, MachineHostServices& host);
