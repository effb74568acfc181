// glimcli: the console program. One command line, one run.
#include <cstdio>
#include <iostream>

#include "cli/Glimcli.h"
#include "platform/Console.h"
#include "platform/InterruptSignal.h"

int main(int argc, char** argv) {
  // Ctrl-C ends a long run at its next frame with every output completed.
  platform::CatchInterruptSignals("glimcli");
  return RunGlimcli(argc, argv, std::cout, std::cerr, platform::IsTerminal(stdout), platform::IsTerminal(stderr));
}
