#pragma once
// Which ROM files a machine runs without: neither read from its file nor
// brought by a loaded snapshot. Such a machine would run 0xFF bytes and show
// a blank screen, so the programs refuse to run it and say what to provide.
#include <string>

class Machine;

// "The <model> has no ROM to run: <files> not found in <ROM folder>", then,
// after "; ", each file that is there but unusable with what is wrong with
// it ("<path> has 8000 bytes of the 16384 it needs", "<path> is a folder");
// empty when nothing is missing.
std::string MissingROMsText(const Machine& machine);
