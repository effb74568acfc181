#pragma once
// The whole of a glimcli run, callable from tests: parses the command line,
// prepares the settings object and carries the command out. Returns the exit
// status: 0 when every requested step succeeded, 1 when one failed, 2 for a
// command-line error.
#include <iosfwd>

// `colour` and `errColour`: whether `out` and `err` are terminals.
int RunGlimcli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool colour,
               bool errColour);

// Carries out the command in Options(); returns the exit status as above.
int PerformCommand();
