// glimcli: the console program. One command line, one run.
#include <cstdio>
#include <iostream>

#include "cli/Glimcli.h"
#include "platform/Console.h"

int main(int argc, char** argv) {
  return RunGlimcli(argc, argv, std::cout, std::cerr, platform::IsTerminal(stdout));
}
