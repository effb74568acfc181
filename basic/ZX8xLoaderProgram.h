#pragma once
// The BASIC loader programs of the ZX80 and the ZX81: a REM line naming the
// producer, a line that calls the machine code with USR, and the code itself
// hidden in a REM line, so that the program runs the code once loaded. The
// machine targets of the assembler start their code where these loaders put it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class BASICGenerator;

namespace basic {
// "REM MADE BY " and the product's name, version and build in upper case,
// with round brackets for square ones (neither machine has square brackets).
std::string GetLoaderProducerLine();
}  // namespace basic

namespace zx80 {
// Adds lines 10 (producer), 20 (the USR call: style 0 PRINT, 1 RANDOMISE, any
// other LET R=), 30 STOP and, when there is code, 40: a REM that holds it
// behind an early line end and the end-of-program mark. `generator` is built
// for the ZX80 with the ZX80 table. Returns the code's address; 0 when a
// line is refused.
std::uint16_t GenerateLoaderProgram(BASICGenerator& generator, std::span<const std::uint8_t> code, int style);
// The .o image of a program: the system variables from 0x4000, the program
// from 0x4028 and the end-of-variables mark; the span the ROM's SAVE writes.
void BuildProgramImage(std::span<const std::uint8_t> program, std::vector<std::uint8_t>& image);
}  // namespace zx80

namespace zx81 {
// Adds line 10 (producer) and, when there is code, line 20, a REM that holds
// it, and line 30, the USR call (style 0 PRINT, 1 RAND, any other LET R=)
// with the address in a string for VAL. `generator` is built for the ZX81
// with the ZX81 table. Returns the code's address; 16509 when a line is refused.
std::uint16_t GenerateLoaderProgram(BASICGenerator& generator, std::span<const std::uint8_t> code, int style);
// The .p image of a program: the system variables from 0x4009, the program
// from 0x407D, an expanded display file and the end-of-variables mark; the
// span the ROM's SAVE writes.
void BuildProgramImage(std::span<const std::uint8_t> program, std::vector<std::uint8_t>& image);
}  // namespace zx81
