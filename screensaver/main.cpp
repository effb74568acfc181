// Glimmerbox2: the screensaver program.
#include <iostream>
#include <string>
#include <vector>

#include "screensaver/Glimmerbox2Program.h"

// Hands the arguments after the program name to RunGlimmerbox2, whose result becomes the exit
// status.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return RunGlimmerbox2(args, std::cout, std::cerr);
}
