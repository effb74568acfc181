-- BASIC typed into a 48K by keyboard assistance and listed back from memory,
-- the tokeniser and expander, and the listing of a program tape.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err

glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
glim.throttle(false)

ktest.begin("keyboard assistance")
eq("the ROM reaches its keyboard loop", H.run_until(glim.is_system_ready_for_keyboard_assist, 1000), true)
eq("nothing queued yet", glim.is_keyboard_assist_active(), false)
local program = {'10 PRINT "HELLO"', "20 LET a=7", "30 GO TO 10"}
-- The free ROM's editor reads keywords from their letters and takes no
-- "GO TO" with a space: line 30 stops at a syntax error, and the command
-- typed later lands in it. The lines before it are as typed.
local editor = H.has("roms/48.rom", "three lines, line 3 lists as typed, the variable it set")
for _, line in ipairs(program) do eq("queued: " .. line, glim.keyboard_assist(line), 0) end
eq("typing", glim.is_keyboard_assist_active(), true)
eq("typed", H.run_until(function() return not glim.is_keyboard_assist_active() end, 3000), true)
H.run_until(glim.is_system_ready_for_keyboard_assist, 500)
local status, listing = glim.get_basic_program()
eq("listed", status, 0)
eq("one block for memory", #listing.blocks, 1)
eq("no file name for memory", listing.blocks[1].filename, nil)
local lines = listing.blocks[1].program
if editor then eq("three lines", #lines, 3) end
for i, line in ipairs(program) do
  -- The lister right-aligns the line number in four characters.
  local number, rest = line:match("^(%d+) (.*)$")
  if editor or i < 3 then eq("line " .. i .. " lists as typed", lines[i], string.format("%4s %s", number, rest)) end
end
-- The comparison above is able to fail: a listing with a changed line differs.
eq("a different program does not match", lines[2] == "  20 LET a=8", false)
eq("header names the model", listing.header:find("BASIC In Memory", 1, true) ~= nil, true)
eq("memory is no file", listing.source, "")
local _, keyed = glim.get_basic_program(true)
eq("keyed by line number", keyed.blocks[1].program[20], lines[2])
eq("no entry 1 when keyed", keyed.blocks[1].program[1], nil)
eq("no variables before RUN", #listing.blocks[1].vars, 0)
-- A direct command without ENTER stays in the editor; with ENTER it runs.
eq("a command", glim.keyboard_assist("LET b=5"), 0)
H.run_until(function() return not glim.is_keyboard_assist_active() end, 3000)
H.run_until(glim.is_system_ready_for_keyboard_assist, 500)
_, listing = glim.get_basic_program()
if editor then eq("the variable it set", listing.blocks[1].vars[1], "b=5") end
ktest.ende()

ktest.begin("bounded text")
eq("an overlong command is refused", glim.keyboard_assist(string.rep("1", 5000)), glim.status.too_big)
eq("and nothing is typed", glim.is_keyboard_assist_active(), false)
eq("an overlong text is not tokenised", glim.tokenise_into_basic(string.rep("1", 5000)), glim.status.too_big)
eq("the longest accepted line", glim.tokenise_into_basic(string.rep("1", 4096)), 0)
eq("command needs a text", err(glim.keyboard_assist):find("bad argument #1", 1, true) ~= nil, true)
ktest.ende()

ktest.begin("tokenise and expand")
local status2, bytes = glim.tokenise_into_basic("PRINT 1")
eq("tokenised", status2, 0)
eq("PRINT becomes its code", bytes:byte(1), 0xF5)
-- Expanding tokenises the text and gives what the machine lists for it.
for _, c in ipairs({{"PRINT 1", "PRINT 1"}, {'10 PRINT "HELLO"', '10 PRINT "HELLO"'}, {"GO TO 10", "GO TO 10"}}) do
  local s3, text = glim.expand_basic_command(c[1])
  eq("expanded: " .. c[1], s3, 0)
  eq("lists as: " .. c[1], (text:gsub("%s+$", "")), c[2])
end
eq("the text ends at a zero byte", select(2, glim.tokenise_into_basic("PRINT\0 1")), select(2, glim.tokenise_into_basic("PRINT")))
local s4, empty = glim.tokenise_into_basic("")
eq("an empty text", #empty, 0)
eq("an empty text's status", s4, 0)
eq("expand of a leading zero is of nothing", select(2, glim.expand_basic_command("\0\245")), "")
ktest.ende()

ktest.begin("programs on tape")
local s5, none = glim.get_basic_programs_from_tape()
eq("no tape: no blocks", #none.blocks, 0)
eq("no tape: status", s5 ~= 0, true)
glim.pause(true)
local tap = H.program_tap("prog", {{10, 'PRINT "HI"'}, {20, "GO TO 10"}})
eq("a program tape", glim.load(H.write(H.cwd() .. "/prog.tap", tap)), 0)
local s6, tape = glim.get_basic_programs_from_tape(true)
eq("listed", s6, 0)
eq("one block", #tape.blocks, 1)
eq("its name", tape.blocks[1].filename, "prog      ")
eq("raw name is 10 bytes", tape.blocks[1].raw_filename, "prog      ")
eq("line 10", tape.blocks[1].program[10], '  10 PRINT "HI"')
eq("line 20", tape.blocks[1].program[20], "  20 GO TO 10")
eq("source names the tape", tape.source:find("prog.tap", 1, true) ~= nil, true)
glim.eject_tape()
ktest.ende()

ktest.begin("system menu")
eq("the 48K has no menu", glim.keyboard_assist_select_system_menu(1), glim.status.unsupported)
-- The 128K runs on its original pair of ROMs or on the free ones; a test
-- material with the 48K's original ROM but not both of the 128K's leaves it
-- none to run.
local rows128 = "a 128K, a line for 128 BASIC, is in memory"
local boots0 = H.boots("roms/128-0.rom", rows128)
local boots1 = H.boots("roms/128-1.rom", rows128)
if boots0 and boots1 then
  eq("a 128K", glim.create_machine(glim.model.spectrum_128k, glim.peripheral.none), true)
  glim.throttle(false)
  -- The free 128K ROM starts in its BASIC editor, without a menu.
  local ready = H.run_until(glim.is_system_ready_for_keyboard_assist, 2000)
  if H.has("roms/128-0.rom", "the 128K's menu: its menu shows, item 1 (128 BASIC) picked, typing, typed") then
    eq("its menu shows", ready, true)
    eq("item 1 (128 BASIC) picked", glim.keyboard_assist_select_system_menu(1), 0)
    eq("typing", glim.is_keyboard_assist_active(), true)
    eq("typed", H.run_until(function() return not glim.is_keyboard_assist_active() end, 3000), true)
    H.run_until(glim.is_system_ready_for_keyboard_assist, 1000)
  end
  eq("a line for 128 BASIC", glim.keyboard_assist("10 REM in 128 BASIC"), 0)
  H.run_until(function() return not glim.is_keyboard_assist_active() end, 3000)
  H.run_until(glim.is_system_ready_for_keyboard_assist, 1000)
  local _, listing = glim.get_basic_program()
  eq("is in memory", listing.blocks[1].program[1], "  10 REM in 128 BASIC")
end
ktest.ende()
