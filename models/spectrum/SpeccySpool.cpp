// Whether the editor takes the next line that is being spooled into it.
#include "models/spectrum/Speccy.h"
#include "models/spectrum/SpeccySystemVariables.h"

namespace {

using namespace spectrum::sysvars;

constexpr std::uint8_t kEndOfLine = 0x0D;
constexpr std::uint16_t kAttributes = 0x5800;

}  // namespace

int Speccy::IsReadyToSpoolLine(std::optional<std::uint8_t>& errorCode) {
  // Once a line has gone in, a report means the editor refused it. Interface
  // 1's reports are told apart by bit 6.
  const std::uint8_t errNr = ReadByte(kERR_NR);
  if (GetSpoolLineIndex() > 0 && errNr != 0xFF) {
    auto code = static_cast<std::uint8_t>(errNr + 1);
    if (GetERRNRWriterROM() == ROMPage::zx_if1) code |= 0x40;
    errorCode = code;
    return 2;
  }
  // The 48K edit line is empty when it holds only its end marker.
  if (!Uses128Editor()) return ReadByte(PeekWord(kE_LINE)) == kEndOfLine ? 0 : 1;

  // The report of a command that went well waits only for the key that
  // clears it, which keyboard assistance gives before it types the line.
  if (ReportAwaitsKey()) return 0;
  // The 128K editor is idle, and its cursor flashes on an empty line (the
  // FLASH bit of the cursor cell's attribute).
  if (ReadPage7(kEditorBusy128) != 0 || ReadPage7(kEditorBusy128 + 1) != 0) return 1;
  const std::uint32_t row = ReadPage7(kCursorRow128);
  const std::uint32_t column = ReadPage7(kCursorColumn128);
  const auto cell = static_cast<std::uint16_t>(kAttributes + 32 * row + column);
  return (ReadByte(cell) & 0x80) != 0 ? 0 : 1;
}
