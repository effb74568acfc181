-- The host's assembler from scripts: source text and files assembled into the
-- machine, the figures of the last run, and expressions over its symbols.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err

local message = H.message

glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
glim.pause(true)

ktest.begin("before any assembly")
local fresh = glim.get_assembler_stats()
eq("no lines", fresh.num_lines, 0)
eq("no instructions", fresh.num_instructions, 0)
eq("no start address", fresh.program_start_address, nil)
eq("no nesting", #fresh.paths, 0)
eq("nothing written", #fresh.files_written, 0)
eq("no symbol", glim.assembler_eval("Start"), nil)
ktest.ende()

ktest.begin("a source text")
-- Four instructions, one of them undocumented (SLL), in seven lines; END
-- names the start.
local source = "\tORG 32768\nStart:\n\tld a,5\n\tld (ix+2),a\n\tsll b\nLast: ret\n\tEND Start\n"
local status, tstates = glim.assemble(source, {readonly = true, quiet = true})
eq("status", status, glim.status.ok)
eq("no timing asked", tstates, 0)
local code = {0x3E, 0x05, 0xDD, 0x77, 0x02, 0xCB, 0x30, 0xC9}
local got = {}
for i = 1, #code do got[i] = string.format("%02X", glim.peek(32767 + i)) end
eq("bytes in memory", table.concat(got, " "), "3E 05 DD 77 02 CB 30 C9")
eq("pc at END's address", glim.get_z80_register("pc"), 32768)
local stats = glim.get_assembler_stats()
-- {key, value}
for _, c in ipairs({{"num_instructions", 4}, {"num_undoc_instructions", 1}, {"num_lines", 7},
                    {"address", 32776}, {"program_start_address", 32768}, {"exec_mode", 0},
                    {"error_line", 0}, {"error_column", 0}}) do
  eq(c[1], stats[c[1]], c[2])
end
eq("a time", type(stats.assemble_time) == "number" and stats.assemble_time >= 0, true)
eq("a complete run has no nesting", #stats.paths, 0)
eq("readonly writes nothing", #stats.files_written, 0)
eq("a label", glim.assembler_eval("Last"), 32775)
eq("an expression over labels", glim.assembler_eval("Last - Start + 1"), 8)
eq("an unknown symbol", glim.assembler_eval("Nowhere"), nil)
eq("up to a zero byte", glim.assembler_eval("Start\0junk"), 32768)
ktest.ende()

ktest.begin("timing the code")
-- LD B,10 (7), nine taken DJNZ (13 each), the last one (8), RET (10), all in
-- uncontended memory with interrupts off.
status, tstates = glim.assemble("\tORG 32768\n\tdi\n\tld b,10\nLoop: djnz Loop\n\tret\n\tEND 32768\n",
                                {readonly = true, quiet = true, profile = true})
eq("timed status", status, glim.status.ok)
eq("T-states of the run", tstates, 4 + 7 + 9 * 13 + 8 + 10)
eq("the watch is gone", #glim.get_breakpoint_ids(), 0)
status, tstates = glim.assemble("\tORG 32768\nSpin: jr Spin\n", {readonly = true, quiet = true, profile = true})
eq("a code that never leaves", status, glim.status.ok)
eq("times out as 0", tstates, 0)
glim.pause(true)
ktest.ende()

ktest.begin("a failing source")
local before = glim.peek(40000)
status = glim.assemble("\tORG 40000\n\tld a,$99\n\tld a,\n", {readonly = true, quiet = true})
eq("refused", status ~= glim.status.ok, true)
eq("memory kept", glim.peek(40000), before)
stats = glim.get_assembler_stats()
eq("error line", stats.error_line, 3)
eq("error column", stats.error_column, 6)
eq("nesting depth", #stats.paths, 1)
eq("where", stats.paths[1] and (stats.paths[1].path .. ":" .. stats.paths[1].line .. ":" .. stats.paths[1].type),
   ":memory::3:code")
ktest.ende()

ktest.begin("a source file with an include")
local folder = glim.temp_folder() .. "/glim_asm_" .. tostring(os.time()) .. "_" .. tostring(math.random(1e6))
os.execute("mkdir -p '" .. folder .. "'")
H.write(folder .. "/part.asm", "Inner:\n\tld b,7\n\tld b,\n")
H.write(folder .. "/main.asm", "\tORG 50000\n\tINCLUDE \"part.asm\"\n\tret\n")
status = glim.assemble_file(folder .. "/main.asm", {readonly = true, quiet = true})
eq("the error inside the include fails the run", status ~= glim.status.ok, true)
stats = glim.get_assembler_stats()
eq("two sources deep", #stats.paths, 2)
eq("innermost first", stats.paths[1] and glim.file_name(stats.paths[1].path), "part.asm")
eq("its line", stats.paths[1] and stats.paths[1].line, 3)
eq("then the includer", stats.paths[2] and glim.file_name(stats.paths[2].path), "main.asm")
H.write(folder .. "/part.asm", "Inner:\n\tld b,7\n")
status = glim.assemble_file(folder .. "/main.asm", {readonly = true, quiet = true})
eq("mended", status, glim.status.ok)
eq("included bytes", glim.peek(50000) .. "," .. glim.peek(50001) .. "," .. glim.peek(50002), "6,7,201")
eq("the included label", glim.assembler_eval("Inner"), 50000)
eq("a missing file fails", glim.assemble_file(folder .. "/none.asm", {quiet = true}) ~= glim.status.ok, true)
os.execute("rm -rf '" .. folder .. "'")
ktest.ende()

ktest.begin("tapes and programs made by assembly join the recent list")
folder = glim.temp_folder():gsub("/+$", "") .. "/glim_asmtape_" .. tostring(os.time()) .. "_" .. tostring(math.random(1e6))
os.execute("mkdir -p '" .. folder .. "'")
-- {target, file, EXECUTE mode, ROM file of the target}: AUTO also puts the
-- new tape into the deck, which must not make a second entry. Without its
-- ROM a machine takes no code and the assembly fails, but a ZX81 or ZX80
-- program file is written all the same; an auto-starting Jupiter Ace tape
-- holds the system variables that the Ace's ROM sets up when it starts, so
-- it is made only with that ROM.
local cases = {{"48k", "game.tap", "AUTO"}, {"48k", "game.tzx", "IMMEDIATE"},
               {"zx81", "game.p", "AUTO", "roms/zx81.rom"}, {"zx81", "game.p81", "IMMEDIATE", "roms/zx81.rom"},
               {"zx80", "game.o", "IMMEDIATE", "roms/zx80.rom"}, {"ace", "ace.tap", "AUTO", "roms/ace.rom"}}
for _, c in ipairs(cases) do
  if c[1] == "ace" and not H.has(c[4], c[2] .. " assembled, written, heads the tape list, added once") then
    goto left_out
  end
  local origin = c[1] == "48k" and "\tORG 32768\n" or ""
  H.write(folder .. "/made.asm", "\tTARGET " .. c[1] .. "\n" .. origin .. "start:\tld a,1\n\tret\n\tSAVETAP \"" ..
          c[2] .. "\"\n\tEXECUTE " .. c[3] .. "\n\tEND start\n")
  local count = glim.get_recent_count("tape")
  local status = (c[4] and not H.present(c[4])) and glim.status.post_assembler_error or glim.status.ok
  eq(c[2] .. " assembled", glim.assemble_file(folder .. "/made.asm", {quiet = true}), status)
  eq(c[2] .. " written", H.read(folder .. "/" .. c[2]) ~= nil, true)
  eq(c[2] .. " heads the tape list", glim.get_recent(0, "tape"), folder .. "/" .. c[2])
  eq(c[2] .. " added once", glim.get_recent_count("tape"), count + 1)
  ::left_out::
end
-- A tape that could not be written stays off the list. These sources name
-- the 48K: one without TARGET is for the machine of the last row, a ZX80,
-- which takes no code without its ROM.
H.write(folder .. "/made.asm", "\tTARGET 48k\n\tORG 32768\nstart:\tret\n\tSAVETAP \"missing/x.tap\"\n\tEND start\n")
local count = glim.get_recent_count("tape")
eq("an unwritable tape fails", glim.assemble_file(folder .. "/made.asm", {quiet = true}) ~= glim.status.ok, true)
eq("and is not listed", glim.get_recent_count("tape"), count)
-- Read-only runs write no tape and list none.
H.write(folder .. "/made.asm", "\tTARGET 48k\n\tORG 32768\nstart:\tret\n\tSAVETAP \"quiet.tap\"\n\tEND start\n")
eq("read-only", glim.assemble_file(folder .. "/made.asm", {quiet = true, readonly = true}), glim.status.ok)
eq("nothing listed", glim.get_recent_count("tape"), count)
os.execute("rm -rf '" .. folder .. "'")
ktest.ende()

ktest.begin("argument errors")
eq("empty source", message(glim.assemble, ""), "assemble_inline: missing assembly")
eq("no source", message(glim.assemble_file), "assemble_inline: missing assembly")
eq("a table is no source", message(glim.assemble, {}), "assemble_inline: missing assembly")
-- {options, error}
for _, c in ipairs({{{trace = 1}, "assemble_inline: incorrect value type: bad variant access"},
                    {{quiet = "yes"}, "assemble_inline: incorrect value type: bad variant access"},
                    {{profile = 1}, "assemble_inline: incorrect value type: bad variant access"}}) do
  local key = next(c[1])
  eq(key, message(glim.assemble, "\tnop\n", c[1]), c[2])
end
eq("an expression is needed", err(glim.assembler_eval):find("bad argument #1", 1, true) ~= nil, true)
ktest.ende()

-- The run goes on with a 48K, as the other sets leave it: the Ace or the
-- ZX80 that the tapes above leave in place has no ROM to run without the
-- test material.
glim.create_machine(glim.model.spectrum_48k)
