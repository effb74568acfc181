// Whether the 48K editor takes the next line that is being spooled into it.
#include "models/spectrum/Speccy.h"

namespace {

constexpr std::uint16_t kERR_NR = 0x5C3A;  // report code - 1; 0xFF: no report
constexpr std::uint16_t kE_LINE = 0x5C59;  // start of the edit line
constexpr std::uint8_t kEndOfLine = 0x0D;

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
  // The edit line is empty when it holds only its end marker.
  return ReadByte(PeekWord(kE_LINE)) == kEndOfLine ? 0 : 1;
}
