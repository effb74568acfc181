#pragma once
// A machine whose ROM file is missing or unusable still runs, over 0xFF bytes
// as over an empty socket; the user is told once per process and ROM.
#include <string_view>

#include "foundation/Enums.h"

class Machine;

// Logs (under the machine's channel tag, such as "[SPEC] ") and tells the user
// what is wrong with the ROM's default file (ROMFailureText: "ROM not found:
// <path>" when it is not there, else its size against the size the machine
// needs or why it cannot be read), the first time it is called for `id` in
// the process; later calls do nothing. The user message goes through the
// machine's host services.
void NoticeMissingROM(const Machine& machine, ROMPage id, std::string_view logTag);
