// Writes the example tape that the README's commands use, made at build time
// with the project's own BASIC generator and tape writer: a Spectrum BASIC
// program that starts itself, colours the screen and greets the user, then
// waits for a key and ends, leaving BASIC to take commands.
//
//   example_tape_generator OUTPUT.tap
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "basic/BASICGenerator.h"
#include "basic/KeywordTables.h"
#include "tape/TapeImageWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: example_tape_generator OUTPUT.tap\n");
    return 2;
  }
  try {
    BASICGenerator program(spectrum::GetKeywordTable48(), Model::spectrum_48k);
    program.AddLine("BORDER 1: PAPER 1: INK 7: CLS");
    program.AddLine("PRINT AT 10,5;\"Hello from Glimmerbox 2\"");
    program.AddLine("PRINT AT 12,8;\"Press any key\"");
    program.AddLine("PAUSE 0");
    TapeImageWriter writer(std::filesystem::path(argv[1]), FileFormat::tap);
    // Type 0 is a program; it starts at its first line, 10.
    if (writer.AddSpectrumFile(program.GetProgram(), "hello", 0, 10) != Status::ok || writer.Save() != Status::ok) {
      std::fprintf(stderr, "example_tape_generator: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "example_tape_generator: %s\n", error.what());
    return 1;
  }
  return 0;
}
