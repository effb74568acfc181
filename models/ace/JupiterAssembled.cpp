// Assembled code on the Jupiter Ace: the pages of an assembly put into
// memory with the ROM's character set restored around them, and a bytes
// file on tape that starts the code once loaded.
//
// The character bitmaps exist in RAM only after the ROM has started, so a
// second, temporary machine runs the ROM until its screen is cleared and
// gives up its character RAM and its system variables.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/ScopedTimer.h"
#include "foundation/TextFormat.h"
#include "machine/MachineHostServices.h"
#include "machine/ROMCache.h"
#include "models/ace/Jupiter.h"
#include "platform/Text.h"
#include "tape/TapeImageWriter.h"

namespace {

// Addresses as the CPU sees them (the RAM block offsets of JupiterState are
// another thing, hence other names).
constexpr std::uint16_t kFontArea = 0x2800;   // and its mirror at 0x2C00
constexpr std::uint16_t kFontAreaEnd = 0x3000;
constexpr std::size_t kFontBlockOffset = 1024;  // in the RAM block
constexpr std::size_t kUserBlockOffset = 2048;       // 0x3C00 and its mirrors
// The ROM's output vector: a file that loads over it starts the code as soon
// as the ROM prints.
constexpr std::uint16_t kEXWRCH = 0x3C29;
constexpr std::uint16_t kAfterEXWRCH = 0x3C2B;
constexpr std::uint16_t kUserArea = 0x3C00;
constexpr std::uint16_t kUserAreaEnd = 0x4000;
// The last character cell of the screen, cleared by the ROM when it starts.
constexpr std::uint16_t kLastScreenCell = 0x26FF;
constexpr int kStartFrames = 51;

void JupiterLog(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[JPTR] " + text); }

bool RunOneFrame(Jupiter& machine) {
  for (int stops = 0; stops < 1000; ++stops) {
    switch (machine.RunFrame()) {
      case Machine::FrameStop::frameEnd:
      case Machine::FrameStop::fetchCountReached:
      case Machine::FrameStop::nothingDue:
        return true;
      case Machine::FrameStop::breakpoint:
      case Machine::FrameStop::ddfdGuard:
        break;
    }
  }
  return false;
}

}  // namespace

namespace jupiter {

Status CollectROMState(MachineHostServices& host, std::vector<std::uint8_t>& characters,
                       std::vector<std::uint8_t>& userRAM) {
  characters.assign(1024, 0);
  userRAM.assign(1024, 0);
  Jupiter machine(Model::ace, host);
  // Without its ROM the machine would run 0xFF bytes and never start.
  if (machine.GetROMs().empty() || !machine.GetROMs().front().loaded) return Status::not_found;
  machine.WriteByte(0x2700, 255);
  bool started = RunOneFrame(machine);
  for (int frame = 0; started && machine.ReadByte(kLastScreenCell) != 32; ++frame) {
    if (frame == kStartFrames) return Status::unexpected;
    started = RunOneFrame(machine);
  }
  if (!started || !RunOneFrame(machine)) return Status::unexpected;
  const std::vector<std::uint8_t>& ram = machine.GetRAM();
  std::copy_n(ram.begin() + kFontBlockOffset, 1024, characters.begin());
  std::copy_n(ram.begin() + kUserBlockOffset, 1024, userRAM.begin());
  return Status::ok;
}

std::string CollectFailureText(Status status) {
  return status == Status::not_found ? ROMFailureText(ROMPage::ace, "the Jupiter ACE")
                                     : utils::GetStatusText(status);
}

}  // namespace jupiter

Status Jupiter::WriteAssembledPages(const AssembledOutput& output, AssembledCopyMode mode) {
  std::vector<std::uint8_t> characters;
  std::vector<std::uint8_t> userRAM;
  // Running the ROM on a second machine takes a noticeable time: timed when
  // the assembler's log level asks for detail.
  std::optional<ScopedTimer> timer;
  if (Settings().AssemblerLogLevel >= 2) timer.emplace("Collecting the ACE's character set bitmap");
  const Status collected = jupiter::CollectROMState(GetHost(), characters, userRAM);
  timer.reset();
  if (collected != Status::ok) {
    JupiterLog(2, "Unable to collect the Jupiter ACE's ROM bitmap: " + jupiter::CollectFailureText(collected));
    return collected;
  }
  for (const AssembledPageView& page : output.pages) {
    if (page.page != kAssembledWholeSpace) {
      JupiterLog(2, "Memory pages are not supported for the " + utils::GetModelName(GetModel()) + ": " +
                        utils::GetRAMPageName(static_cast<RAMPage>(page.page)));
      return Status::unsupported;
    }
  }
  // The font first: assembled bytes in the character RAM replace its glyphs,
  // never the other way round.
  for (std::size_t i = 0; i < characters.size(); ++i) {
    WriteByte(static_cast<std::uint16_t>(kFontArea + i), characters[i]);
  }
  for (const AssembledPageView& page : output.pages) {
    if (page.IsEmpty()) continue;
    if (mode == AssembledCopyMode::SPARSE || mode == AssembledCopyMode::EXTENT) {
      std::uint16_t address = static_cast<std::uint16_t>(page.first);
      for (const std::uint8_t byte : page.WrittenRange()) WriteByte(address++, byte);
      continue;
    }
    // The whole image, except that in the character RAM only the bytes
    // that were assembled are written.
    for (std::size_t a = 0; a < page.bytes.size() && a < 0x10000; ++a) {
      const bool font = a >= kFontArea && a < kFontAreaEnd;
      if (font && (page.written == nullptr || !page.written->test(a))) continue;
      WriteByte(static_cast<std::uint16_t>(a), page.bytes[a]);
    }
  }
  return Status::ok;
}

Status Jupiter::MakeTapeFromAssembledPages(const AssembledOutput& output) {
  if (output.pages.size() != 1) {
    JupiterLog(2, "Expected exactly one assembled page, not " + std::to_string(output.pages.size()) + "!");
    return Status::bad_param;
  }
  if (!output.loadingScreenPath.empty()) JupiterLog(1, "Ignoring loading screen parameter");
  const FileFormat format = utils::GetFileFormatFromPath(output.tapePath);
  if (format != FileFormat::tap && format != FileFormat::tzx && format != FileFormat::pzx) return Status::unsupported;
  TapeImageWriter writer(output.tapePath, format);
  writer.noFlag = true;
  const std::string source = output.sourceName;
  const std::size_t cut = source.find_last_of("/\\");
  writer.sourceFileName = cut == std::string::npos ? source : source.substr(cut + 1);

  const AssembledPageView& page = output.pages.front();
  std::vector<std::uint8_t> data(page.WrittenRange().begin(), page.WrittenRange().end());
  const std::uint16_t first = page.IsEmpty() ? 0 : static_cast<std::uint16_t>(page.first);
  std::uint16_t headerStart = kEXWRCH;
  const std::optional<std::uint16_t> start = output.GetTapeStart();
  if (!start) {
    JupiterLog(0, "Cannot generate an auto-starting tape image because no start address was specified by SAVETAP or "
                  "END statements");
  } else if (first >= kAfterEXWRCH && !page.IsEmpty()) {
    // The file loads from EXWRCH: the start address, then the system
    // variables up to the code as a freshly started ROM holds them, so that
    // loading it changes nothing but the output vector.
    if (page.bytes.size() <= kEXWRCH + 1u) {
      JupiterLog(2, "Unable to write the autostart address to EXWRCH");
      return Status::unexpected;
    }
    std::vector<std::uint8_t> characters;
    std::vector<std::uint8_t> userRAM;
    const Status collected = jupiter::CollectROMState(GetHost(), characters, userRAM);
    if (collected != Status::ok) {
      JupiterLog(2, "Unable to collect the Jupiter ACE's system variables: " + jupiter::CollectFailureText(collected));
      return collected;
    }
    std::vector<std::uint8_t> file{static_cast<std::uint8_t>(*start), static_cast<std::uint8_t>(*start >> 8)};
    for (std::uint32_t a = kAfterEXWRCH; a < first; ++a) {
      // Between the user RAM and the code (expansion RAM) lie no variables.
      file.push_back(a < kUserAreaEnd ? userRAM[a - kUserArea] : 0);
    }
    file.insert(file.end(), data.begin(), data.end());
    data = std::move(file);
  } else {
    JupiterLog(1, "Jupiter ACE auto-starting tape disabled due to assembled data starting at or below the EXWECH "
                  "system variable (data assembled to " +
                      utils::Hex16(first) + " < " + utils::Hex16(kEXWRCH) + ")");
    headerStart = *start;
  }
  const std::string name = output.programName.empty() ? "main" : output.programName;
  const Status added = writer.AddJupiterFile(data, name, headerStart);
  if (added != Status::ok) {
    JupiterLog(2, "Unable to make the tape image: " + writer.GetError());
    return added;
  }
  const Status saved = writer.Save();
  if (saved == Status::ok) GetHost().AddToRecentFiles(output.tapePath);
  return saved;
}
