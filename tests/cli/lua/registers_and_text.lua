-- Z80 registers by name, T-states and execution state, recordings, and the
-- text utilities.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err

local message = H.message

glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
glim.pause(true)

ktest.begin("registers")
-- {pair, high byte, low byte}
local pairs16 = {{"af", "a", "f"}, {"bc", "b", "c"}, {"de", "d", "e"}, {"hl", "h", "l"}, {"af'", "a'", "f'"},
                 {"bc'", "b'", "c'"}, {"de'", "d'", "e'"}, {"hl'", "h'", "l'"}, {"ix", "ixh", "ixl"},
                 {"iy", "iyh", "iyl"}}
for i, p in ipairs(pairs16) do
  local value = 0x1000 * i + 0x0203 + i
  glim.set_z80_register(p[1], value)
  eq(p[1], glim.get_z80_register(p[1]), value)
  eq(p[2] .. " and " .. p[3], table.concat({glim.get_z80_register(p[2], p[3])}, ","),
     (value >> 8) .. "," .. (value & 0xFF))
  glim.set_z80_register(p[2], 0x12)
  eq("setting " .. p[2] .. " keeps " .. p[3], glim.get_z80_register(p[1]), 0x1200 | (value & 0xFF))
  glim.set_z80_register(p[3], 0x1FE)
  eq("setting " .. p[3] .. " takes the low byte", glim.get_z80_register(p[1]), 0x12FE)
end
-- {name, value set, value read}
local whole = {{"pc", 0x8000, 0x8000}, {"pc", -1, 0xFFFF}, {"sp", 0xFF00, 0xFF00}, {"i", 0x3F, 0x3F}, {"r", 0x85, 0x85},
               {"im", 2, 2}, {"im", 1, 1}, {"wz", 0x4321, 0x4321}, {"iff1", 1, 1}, {"iff2", 0, 0},
               {"halted", 0, 0}, {"postei", 0, 0}, {"affectedflags", 1, 1}}
for _, c in ipairs(whole) do
  glim.set_z80_register(c[1], c[2])
  eq(c[1] .. " = " .. c[2], glim.get_z80_register(c[1]), c[3])
end
eq("intvec in IM 1", glim.get_z80_register("intvec"), 0x38)
eq("wait is a flag", glim.get_z80_register("wait") <= 1, true)
glim.set_z80_register("b", 1, "c", 2, "pc", 0x1234)
eq("pairs apply in order", table.concat({glim.get_z80_register("bc", "pc")}, ","), 0x0102 .. "," .. 0x1234)
eq("no names, no results", select("#", glim.get_z80_register()), 0)
-- An unknown name is answered with the valid ones (all lower case).
local names = " (valid names: pc sp af a f bc b c de d e hl h l af' a' f' bc' b' c' de' d' e' hl' h' l' ix ixh ixl"
  .. " iy iyh iyl i r im wz intvec affectedflags iff1 iff2 halted postei wait)"
local errors = {
  {glim.get_z80_register, {"AF"}, "Unrecognised Z80 register name: AF" .. names},
  {glim.get_z80_register, {"a", 1}, "Expected register name at argument #2"},
  {glim.set_z80_register, {"a"}, "Expected pairs of arguments"},
  {glim.set_z80_register, {}, "Expected pairs of arguments"},
  {glim.set_z80_register, {"pc", 65536}, "Register value out of range: 65536"},
  {glim.set_z80_register, {"pc", -65536}, "Register value out of range: -65536"},
  {glim.set_z80_register, {"a", 1, 3, 4}, "Expected register name at argument #3"},
  {glim.set_z80_register, {"x", 1}, "Unrecognised Z80 register name: x" .. names},
}
for _, c in ipairs(errors) do eq(c[3], message(c[1], table.unpack(c[2])), c[3]) end
glim.set_z80_register("a", 7)
pcall(glim.set_z80_register, "a", 9, "nothing", 1)
eq("the pair before an error stays applied", glim.get_z80_register("a"), 9)
ktest.ende()

ktest.begin("T-states and execution state")
-- From a reset rather than the registers set above, and for as long as a
-- loaded machine needs to run two frames.
glim.reset_machine()
glim.throttle(false)
glim.pause(false)
local waits = 0
while glim.get_total_tstates() <= 69888 * 2 and waits < 2000 do
  glim.sleep(0.01)
  waits = waits + 1
end
glim.pause(true)
eq("frame T-states", glim.get_frame_tstates() < 69888 * 2, true)
eq("total T-states count frames", glim.get_total_tstates() > 69888, true)
eq("execution state", glim.get_execution_state() >= 0, true)
eq("its name", glim.get_execution_state_str(), glim.get_execution_state_str(glim.get_execution_state()))
eq("2", glim.get_execution_state_str(2), "ddfd_loop")
eq("4", glim.get_execution_state_str(glim.z80_state.r_countdown_zero), "r_countdown_zero")
eq("7", glim.get_execution_state_str(7), "<bad execution state>")
eq("-1", glim.get_execution_state_str(-1), "<bad execution state>")
eq("no recording played", glim.did_recording_play_successfully(), false)
ktest.ende()

ktest.begin("lines")
local counts = {{"", 0}, {"one", 1}, {"one\r\ntwo\r\n", 2}, {"\r\n\n", 2}, {"a\rb\nc", 3}, {"a\0b", 1}}
for i, c in ipairs(counts) do eq("line count " .. i, glim.line_count(c[1]), c[2]) end
local function compare(a, b) return table.concat({glim.compare_lines(a, b)}, "|") end
eq("line ends do not count", compare("a\r\nb\r\n", "a\nb\n"), "0|2|2|0||")
eq("counts differ", compare("a\nb", "a"), "1|2|1|0||")
eq("third line differs", compare("a\nb\nc\nd", "a\nb\nX\nd"), "2|4|4|2|c|X")
eq("line_count needs a text", err(glim.line_count):find("bad argument #1", 1, true) ~= nil, true)
eq("compare_lines needs two", err(glim.compare_lines, "a"):find("bad argument #2", 1, true) ~= nil, true)
eq("compress", glim.compress_basic_lines("10 print  hello : x"), "10 PRINT HELLO:X\n")
eq("no line number, no line", glim.compress_basic_lines("print 1\n20 go to 10"), "20 GO TO 10\n")
eq("empty", glim.compress_basic_lines(""), "")
ktest.ende()

ktest.begin("screen and date")
-- After a reset (the registers above were set at random) the 48K boots to
-- its copyright line. The free ROM shows a text of its own: it has booted
-- when its editor waits for a key.
local original = H.has("roms/48.rom", "the copyright line")
local function booted()
  if original then return glim.get_screen_as_text()[24]:find("1982", 1, true) end
  return glim.is_system_ready_for_keyboard_assist()
end
glim.reset_machine()
glim.throttle(false)
glim.pause(false)
local tries = 0
while not booted() and tries < 2000 do
  glim.sleep(0.01)
  tries = tries + 1
end
local addresses = {{0, 0, 16384}, {255, 191, 22527}, {8, 1, 16641}, {0, 8, 16416}, {0, 64, 18432}}
for _, c in ipairs(addresses) do eq(c[1] .. "," .. c[2], glim.spectrum_screen_address(c[1], c[2]), c[3]) end
eq("x 256", glim.spectrum_screen_address(256, 0), nil)
eq("y 192", glim.spectrum_screen_address(0, 192), nil)
eq("x -1", glim.spectrum_screen_address(-1, 0), nil)
eq("needs y", err(glim.spectrum_screen_address, 0):find("bad argument #2", 1, true) ~= nil, true)
local date = glim.date_as_10_digit_string()
eq("date", date:match("^%d%d%d%d%-%d%d%-%d%d$") ~= nil, true)
eq("today", date, os.date("%Y-%m-%d"))
local lines = glim.get_screen_as_text()
eq("24 lines", #lines, 24)
if original then eq("the copyright line", lines[24]:find("1982", 1, true) ~= nil, true) end
local file = H.cwd() .. "/screen.txt"
eq("saved", glim.save_screen_as_text(file), 0)
eq("the same lines ending CR LF", H.read(file), table.concat(lines, "\r\n") .. "\r\n")
eq("a folder that is missing", glim.save_screen_as_text(H.cwd() .. "/no/such/screen.txt"),
   glim.status.error_saving_file)
ktest.ende()

glim.pause(false)
