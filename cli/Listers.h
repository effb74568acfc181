#pragma once
// The listing options of glimcli: facts about the scripting interface, the
// program database's log, and the machine with what is loaded into it. A
// lister only reads; each returns false when it could not list what was
// asked (that step of the run failed), having said why.
#include <cstdint>
#include <string>

#include "base/Status.h"

class CassetteDeck;
class Database;
class Machine;
struct BASICListing;

// --listlua: the names of the glim table's functions, in columns.
bool ListLuaFunctions();
// --listconstants: the names of each constant subtable, in columns.
bool ListLuaConstants();
// --listdirectives: the assembler's directive names in columns.
bool ListAssemblerDirectives();
// --listdblog: every row of the database's log table, coloured by level.
bool ListDBLogEntries(Database& database);

// --listtape: the blocks of the loaded tape, checksum errors in red.
bool ListTapeBlocks(CassetteDeck& deck);
// Header, each block's program lines and variables, footer; the failure
// text on the error stream when the status is not ok.
bool ShowBASICListing(Status status, const BASICListing& listing);
// --listbasic: the BASIC programs on the loaded tape (or why they could not
// be listed), those on the cartridge in Microdrive 1, then the BASIC in
// memory (shown only when it could be read).
bool ListBasicProgram(Machine& machine, const CassetteDeck& deck);
// --listbasicvars: name=value lines of the variables in memory.
bool ListBasicVariables(Machine& machine);
// --listsysvars: name, address, size, [value,] description, TAB-separated;
// address and size in hex ("$5C00") when `hex`.
bool ListSystemVariables(Machine& machine, bool showValues, bool hex);
// --listmdrvcart: the cartridge name and catalogue of Microdrive `unit`
// (from 1); logs why and fails when there is no Interface 1, no such unit or
// no cartridge in it.
bool ListMicrodriveCart(Machine& machine, std::uint32_t unit);
// The name of a tape or Microdrive file type: "Program", "Number Array",
// "Character Array", "Bytes", else "<FileType #n>".
std::string GetTapeFileTypeName(std::uint8_t type);
