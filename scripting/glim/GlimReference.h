#pragma once
// The script reference page (docs/lua.md), made from the tables the scripting
// functions use: the glim function table, the constant subtables, the
// breakpoint words and the register names. The build writes it, and a test
// holds the checked-in copy to it.
#include <string>

std::string GlimReferencePage();
