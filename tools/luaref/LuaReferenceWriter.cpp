// Writes the Lua scripting reference page to the path given.
//
//   lua_reference_writer OUTPUT.md
#include <filesystem>
#include <iostream>

#include "foundation/FileUtils.h"
#include "scripting/glim/GlimReference.h"

// Creates the output's parent folder, then writes the generated page; exits with 2 on a wrong
// argument count, 1 on a failed write.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: lua_reference_writer OUTPUT.md\n";
    return 2;
  }
  const std::filesystem::path output(argv[1]);
  std::error_code error;
  // A failure here is not reported separately: without the folder, the write below fails.
  if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), error);
  if (utils::WriteFileAtomically(output, GlimReferencePage()) != Status::ok) {
    std::cerr << "lua_reference_writer: cannot write " << output.string() << "\n";
    return 1;
  }
  return 0;
}
