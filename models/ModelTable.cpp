#include "models/ModelTable.h"

#include <array>
#include <initializer_list>

#include "foundation/EnumTexts.h"
#include "models/ace/Jupiter.h"
#include "models/spectrum/Speccy128.h"
#include "models/spectrum/Speccy48.h"
#include "models/spectrum/SpeccyPlus3.h"
#include "models/zx81/ZX81.h"

namespace {

template <typename MachineClass>
std::unique_ptr<Machine> Make(Model model, MachineHostServices& host) {
  return std::make_unique<MachineClass>(model, host);
}

constexpr std::string_view NameOf(Model model) {
  for (const ModelNames& names : kModelNames) {
    if (names.value == model) return names.display;
  }
  return {};
}

constexpr std::uint32_t Devices(std::initializer_list<PeripheralType> types) {
  std::uint32_t mask = 0;
  for (const PeripheralType type : types) mask |= 1u << static_cast<std::uint32_t>(type);
  return mask;
}

using P = PeripheralType;

// ---- The 16K and 48K ----
constexpr std::array k48KROMs{ROMPage::zx_48k};
// The RAM block holds pages 5, 2 and 0 in address order; the 16K maps only
// the first of them. Only 0x4000-0x7FFF shares its bus with the ULA.
constexpr std::array<bool, 8> k48KContention{false, false, true, true, false, false, false, false};
constexpr MachineTiming k48KTiming{.clockHz = 3500000,
                                   .frameTStates = 69888,
                                   .lineTStates = 224,
                                   .firstPaperLine = 64,
                                   .linesBeforeTopBorder = 8,
                                   .topBorderLines = 56,
                                   .bottomBorderLines = 48,
                                   .contentionStart = 14335,
                                   .firstPixelTState = 14338,
                                   .paperWidth = 256,
                                   .totalWidth = 352,
                                   .paperHeight = 192,
                                   .visibleHeight = 296,
                                   .leftBorder = 48,
                                   .rightBorder = 48,
                                   .intLength = 32};
constexpr std::array k48KSnapshots{FileFormat::sna, FileFormat::snx, FileFormat::z80, FileFormat::scr,
                                   FileFormat::mlt, FileFormat::szx, FileFormat::sp};
constexpr std::uint32_t k48KDevices =
    Devices({P::kempston_joystick, P::kempston_mouse, P::fuller_box, P::fuller_orator, P::zx_if1, P::zx_if2,
             P::zx_printer, P::uspeech, P::usource, P::didaktic_melodik, P::multiface, P::cheetah_specdrum,
             P::dk_speech_synth, P::dk_3channel_sound, P::kempston_55_joystick, P::specmate,
             P::cheetah_sweet_talker, P::datel_vox_box});

// ---- The 128K and +2 ----
// Record 0 the 128K editor, record 1 48K BASIC.
constexpr std::array k128KROMs{ROMPage::zx_128k_0, ROMPage::zx_128k_1};
constexpr std::array kPlus2ROMs{ROMPage::zx_plus2_0, ROMPage::zx_plus2_1};
// Page 5 at 0x4000 is contended, page 0 at 0xC000 is not; the paging port
// moves the rest.
constexpr std::array<bool, 8> k128KContention = k48KContention;
constexpr MachineTiming k128KTiming{.clockHz = 3546900,
                                    .frameTStates = 70908,
                                    .lineTStates = 228,
                                    .firstPaperLine = 63,
                                    .linesBeforeTopBorder = 7,
                                    .topBorderLines = 56,
                                    .bottomBorderLines = 48,
                                    .contentionStart = 14361,
                                    .firstPixelTState = 14364,
                                    .paperWidth = 256,
                                    .totalWidth = 352,
                                    .paperHeight = 192,
                                    .visibleHeight = 296,
                                    .leftBorder = 48,
                                    .rightBorder = 48,
                                    .intLength = 36};
constexpr std::array k128KSnapshots{FileFormat::sna, FileFormat::z80, FileFormat::scr, FileFormat::mlt,
                                    FileFormat::szx};
constexpr std::uint32_t k128KDevices =
    Devices({P::kempston_joystick, P::kempston_mouse, P::fuller_box, P::fuller_orator, P::zx_if1, P::zx_if2,
             P::zx_printer, P::multiface, P::kempston_55_joystick, P::cheetah_sweet_talker, P::datel_vox_box});

constexpr ModelEntry Spectrum48(Model model, std::uint16_t ramTop) {
  return {.model = model,
          .create = Make<Speccy48>,
          .name = NameOf(model),
          .roms = k48KROMs,
          .basic48ROM = ROMPage::zx_48k,
          .ramSize = 0xC000,
          .ramTop = ramTop,
          .contendedBlocks = k48KContention,
          .timing = k48KTiming,
          .lateULA = LateULA::int_early_after_refresh,
          .nativeSnapshot = FileFormat::szx,
          .savedSnapshots = k48KSnapshots,
          .peripherals = k48KDevices,
          .builtInAY = false,
          .issue2Option = true};
}

constexpr ModelEntry Spectrum128(Model model, std::span<const ROMPage> roms) {
  return {.model = model,
          .create = Make<Speccy128>,
          .name = NameOf(model),
          .roms = roms,
          .basic48ROM = roms[1],
          .ramSize = 0x20000,
          .ramTop = 0xFFFF,
          .contendedBlocks = k128KContention,
          .timing = k128KTiming,
          .lateULA = LateULA::fetches_one_later,
          .nativeSnapshot = FileFormat::szx,
          .savedSnapshots = k128KSnapshots,
          .peripherals = k128KDevices,
          .builtInAY = true,
          .issue2Option = false};
}

// ---- The +2A and +3 ----
// Records 0-3: the 128K editor, the syntax checker, +3DOS and 48K BASIC.
constexpr std::array kPlus3ROMs{ROMPage::zx_plus3_0, ROMPage::zx_plus3_1, ROMPage::zx_plus3_2, ROMPage::zx_plus3_3};
// The 128K's frame; the gate array draws its first pixel three T-states
// later and keeps INT low for 32 T-states.
constexpr MachineTiming kPlus3Timing = [] {
  MachineTiming timing = k128KTiming;
  timing.firstPixelTState = 14367;
  timing.intLength = 32;
  return timing;
}();
constexpr std::array kPlus3Snapshots{FileFormat::z80, FileFormat::scr, FileFormat::mlt, FileFormat::szx};
constexpr std::uint32_t kPlus3Devices =
    Devices({P::kempston_joystick, P::kempston_mouse, P::fuller_box, P::fuller_orator, P::multiface,
             P::kempston_55_joystick, P::cheetah_sweet_talker, P::datel_vox_box});

constexpr ModelEntry SpectrumPlus3(Model model) {
  return {.model = model,
          .create = Make<SpeccyPlus3>,
          .name = NameOf(model),
          .roms = kPlus3ROMs,
          .basic48ROM = ROMPage::zx_plus3_3,
          .ramSize = 0x20000,
          .ramTop = 0xFFFF,
          .contendedBlocks = k128KContention,
          .timing = kPlus3Timing,
          .nativeSnapshot = FileFormat::szx,
          .savedSnapshots = kPlus3Snapshots,
          .peripherals = kPlus3Devices,
          .builtInAY = true,
          .issue2Option = false,
          .contendsInternalCycles = false};
}

// ---- The ZX80 and ZX81 ----
// 3.25 MHz, 65,000 T-states a frame (50 a second); no border. Their
// interrupts come from the R register, not from an INT pulse. The RAM size
// is a setting of the machine (ZX80RAMSize, ZX81RAMSize); the row gives the
// largest. A ZX80 may be fitted with the ZX81 ROM (ZX80UseZX81ROM).
constexpr MachineTiming kZX81Timing{.clockHz = 3250000,
                                    .frameTStates = 65000,
                                    .paperWidth = 256,
                                    .totalWidth = 256,
                                    .paperHeight = 192,
                                    .visibleHeight = 192};
constexpr std::array kZX80ROMs{ROMPage::zx80};
constexpr std::array kZX81ROMs{ROMPage::zx81};
constexpr std::array kZX81Snapshots{FileFormat::z81};

constexpr ModelEntry SinclairZX8x(Model model, std::span<const ROMPage> roms, std::uint32_t devices) {
  return {.model = model,
          .create = Make<ZX81>,
          .name = NameOf(model),
          .roms = roms,
          .ramSize = 0x4000,
          .ramTop = 0x7FFF,
          .timing = kZX81Timing,
          .nativeSnapshot = FileFormat::z81,
          .savedSnapshots = kZX81Snapshots,
          .peripherals = devices};
}

// ---- The Jupiter Ace ----
// 3.25 MHz, 65,000 T-states a frame, INT held low for the first 1,664; no
// border. The RAM size is a setting (JupiterRAMSize); the row gives the
// largest, 51 KiB.
constexpr MachineTiming kJupiterTiming{.clockHz = Jupiter::kClockHz,
                                       .frameTStates = Jupiter::kFrameTStates,
                                       .paperWidth = 256,
                                       .totalWidth = 256,
                                       .paperHeight = 192,
                                       .visibleHeight = 192,
                                       .intLength = Jupiter::kINTLength};
constexpr std::array kJupiterROMs{ROMPage::ace};
constexpr std::array kJupiterSnapshots{FileFormat::ace};

constexpr ModelEntry JupiterAce() {
  return {.model = Model::ace,
          .create = Make<Jupiter>,
          .name = NameOf(Model::ace),
          .roms = kJupiterROMs,
          .ramSize = 0xCC00,
          .ramTop = 0xFFFF,
          .timing = kJupiterTiming,
          .nativeSnapshot = FileFormat::ace,
          .savedSnapshots = kJupiterSnapshots,
          .peripherals = Devices({P::eme_soundbox, P::eti_colorvideo, P::boldfield_joystick, P::big_mouth,
                                  P::zx_128_ay, P::tobrin_ay})};
}

constexpr std::array kModels{
    Spectrum48(Model::spectrum_16k, 0x7FFF),
    Spectrum48(Model::spectrum_48k, 0xFFFF),
    Spectrum128(Model::spectrum_128k, k128KROMs),
    Spectrum128(Model::spectrum_plus2, kPlus2ROMs),
    SpectrumPlus3(Model::spectrum_plus2A),
    SpectrumPlus3(Model::spectrum_plus3),
    SinclairZX8x(Model::zx80, kZX80ROMs, Devices({P::zx_printer, P::qsboard})),
    SinclairZX8x(Model::zx81, kZX81ROMs,
                 Devices({P::zx_printer, P::qsboard, P::chroma_81, P::zon_x81, P::mikrogen_analogue_joystick,
                          P::mikrogen_digital_joystick, P::zebra_joystick})),
    JupiterAce(),
};

}  // namespace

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
