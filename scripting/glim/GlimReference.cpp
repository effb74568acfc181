#include "scripting/glim/GlimReference.h"

#include <cstdint>
#include <string_view>

#include "foundation/EnumTexts.h"
#include "scripting/LuaConstants.h"
#include "scripting/LuaFolderIterator.h"
#include "scripting/LuaInterface.h"
#include "scripting/LuaTestLibrary.h"
#include "scripting/glim/GlimCFunctions.h"
#include "scripting/glim/GlimFunctions.h"

namespace {

// A table cell: a vertical bar would end the cell.
std::string Cell(std::string_view text) {
  std::string cell;
  for (const char c : text) {
    if (c == '|') cell += '\\';
    cell += c;
  }
  return cell;
}

void AppendCodeList(std::string& page, std::string_view word) {
  if (page.back() != ' ' && page.back() != '\n') page += ", ";
  page += "`" + std::string(word) + "`";
}

constexpr std::string_view kIntroduction = R"(# Lua scripting reference

This page is made from the program's own tables when it is built (`glimcli
--listlua` lists the same function names). Do not edit it by hand.

A script is a Lua 5.4 file, run with `glimcli script.lua` (or `--load
script.lua`); text given with `--prescript` and `--postscript` runs before
and after it. The script runs beside the machine: the machine runs frames
only while the script sleeps (`glim.sleep`), so a script that waits for the
machine sleeps in a loop. `--timeout SECONDS` ends a run after that much
emulated time. `print` writes to the console as an information line (which
`--quiet` hides); `glimcli` also gives scripts the globals `hex` (the same
function as `glim.hex`) and `tprint(table)`, which prints a table's keys and
values, a nested table's indented below its key. A script that computes for a
long time without sleeping calls `glim.still_here`, or the watchdog stops it.
Under `--timeout` the watchdog also stops Lua once it has run as long by the
clock as the timeout, inside string functions and `xpcall` message handlers
too, and refuses a string pattern whose backtracking over its subject could
run for more than about a billion steps ("pattern too complex").

Arguments in brackets are optional; the results follow `->`. A *status* is a
number of `glim.status` (0 is `glim.status.ok`; `glim.status_str` names it).
A *full address* is an address 0..65535 or a text naming the page as well,
such as `"RAM05:0x8000"` or `"SPEC:0x0805"`.

## An example

Saved as `example.lua` in a checkout where `./build.sh run` has written the
example tape, `build/release/cli/glimcli --load example.lua` runs it:

```lua
-- Load the example tape, stop at the 1000th interrupt (the Z80 in interrupt
-- mode 1 runs the ROM from 0x0038: 20 seconds in), read the screen and save
-- a picture every 50 frames while the program runs on.
glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
glim.throttle(false)                 -- run as fast as possible
assert(glim.load("build/release/examples/hello.tap") == glim.status.ok)
local id = glim.add_breakpoint{address = 0x0038, break_when = "equal_to", break_when_count = 1000}
glim.pause(false)
while not glim.is_paused() do glim.sleep() end
print("stopped at", glim.get_z80_register("pc"))
glim.delete_breakpoint(id)
glim.pause(false)
for _, line in ipairs(glim.get_screen_as_text()) do print(line) end
local next_picture = glim.get_num_frames_executed()
for picture = 1, 5 do
  while glim.get_num_frames_executed() < next_picture do glim.sleep() end
  glim.save_gif("frame" .. picture .. ".gif")
  next_picture = next_picture + 50
end
```
)";

constexpr std::string_view kBreakpointKeys = R"(
## Breakpoint tables

`glim.add_breakpoint` takes a table of these keys; every key is optional. An
empty table makes an `op_read` breakpoint at address 0 on any page.
`glim.get_breakpoint` and friends return tables with the same keys.

| key | value |
|---|---|
| `type` | one of the type words below (default `op_read`: an instruction fetched from the address) |
| `address` | address 0..65535, or a full address text |
| `address_mask` | the bits of the address that must match (default 0xFFFF) |
| `rom` | ROM number 0..20 or tag (below); the breakpoint holds only while that ROM is paged in |
| `ram` | RAM page number 0..9 or name (below); the breakpoint holds only while that page is paged in |
| `condition` | a debugger expression that must be true as well |
| `comment` | any text |
| `snippet` | snippet number 0..10, or a configured snippet's name, run when the breakpoint is hit |
| `break_when` | when a hit stops the machine: one of the hit-count words below (default `always`) |
| `break_when_count` | the count of `break_when` |
| `one_shot` | true: deleted after its first hit |
| `notify` | false: no message when hit (default true) |
| `pause` | false: the machine is not paused when hit (default true) |
| `id` | only for `glim.amend_breakpoint`: the breakpoint to change |
)";

constexpr std::string_view kTestScripts = R"(
## Test scripts: ktest and dir

A script checks what it finds with the `ktest` table: it begins a named test
set, records comparisons in it and ends it; sets nest. Ending the outermost
set writes a summary of every set to the log ("[TEST] Tests Summary: Total
passes: ..., Total failures: ..."). When any comparison failed, `glimcli`
exits with status 1, so a shell or a CI job sees the failure. Comparisons are
of texts: a number counts in its Lua text form. The global `dir` walks a
folder for the files to test.

| call | what it does |
|---|---|
)";

constexpr std::string_view kTestScriptExample = R"(
```lua
-- Every snapshot in the Snapshots folder (which ./build.sh run links to the
-- snapshots the build makes) loads, and the 48K's ROM starts with DI. Saved
-- as checks.lua in the checkout: build/release/cli/glimcli --load checks.lua
ktest.begin("48K")
glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
ktest.begin("ROM")
ktest.add("the first instruction is DI", 0xF3, glim.peek(0))
ktest.ende()
ktest.begin("snapshots")
for path in dir("Snapshots") do
  if glim.get_file_class_str(glim.get_file_class(path)) == "snapshot" then
    ktest.add("loads " .. path, glim.status.ok, glim.load(path))
  end
end
ktest.ende()
ktest.ende()  -- the summary; a failure makes glimcli exit with status 1
```
)";

}  // namespace

std::string GlimReferencePage() {
  std::string page(kIntroduction);
  page += "\n## Functions of the glim table\n\n| call | what it does |\n|---|---|\n";
  for (const GlimFunction& entry : GlimFunctionTable())
    page += "| `glim." + Cell(entry.signature) + "` | " + Cell(entry.summary) + " |\n";

  page += "\n## Constant tables\n\nEach is a table of named integers in `glim`, such as `glim.model.spectrum_48k`"
          " (`glimcli --listconstants` lists them too).\n";
  for (const ConstantTable& table : BuildConstantsList()) {
    page += "\n`glim." + std::string(table.name) + "`: ";
    for (const LuaConstant& constant : table.entries) AppendCodeList(page, constant.name);
    page += "\n";
  }

  page += kBreakpointKeys;
  page += "\nType words: ";
  for (const BreakpointName& entry : kBreakpointTypeNames)
    if (entry.value != 0) AppendCodeList(page, entry.name);
  page += ".\n\nHit-count words: ";
  for (const BreakpointName& entry : kBreakpointHitModeNames) AppendCodeList(page, entry.name);
  page += ".\n\nROM tags (0..20 in this order): ";
  for (std::uint32_t rom = 0; rom <= 20; ++rom) {
    std::string tag = utils::GetROMPageShortName(static_cast<ROMPage>(rom));
    tag.erase(0, tag.find_first_not_of(' '));
    AppendCodeList(page, tag);
  }
  page += ".\n\nRAM page names (0..9 in this order): ";
  for (std::uint32_t ram = 0; ram <= 9; ++ram)
    AppendCodeList(page, utils::GetRAMPageShortName(static_cast<RAMPage>(ram)));
  page += ".\n\n## Z80 register names\n\n`glim.get_z80_register` and `glim.set_z80_register` take these names,"
          " in lower case: ";
  for (const std::string_view name : glim::Z80RegisterNames()) AppendCodeList(page, name);
  page += ".\n";

  page += kTestScripts;
  for (const ScriptLibraryFunction& entry : TestLibraryFunctions())
    page += "| `" + Cell(entry.signature) + "` | " + Cell(entry.summary) + " |\n";
  page += "| `" + Cell(FolderIteratorFunction().signature) + "` | " + Cell(FolderIteratorFunction().summary) + " |\n";
  page += kTestScriptExample;
  return page;
}
