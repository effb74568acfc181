-- BASIC programs spooled into a 48K line by line, from a table and from a
-- file, run by a spooled RUN; the refusals of bad and oversized input.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err
local S = glim.status

local message = H.message

local function spooled()
  return H.run_until(function() return not glim.is_spooling() and not glim.is_keyboard_assist_active() end, 6000)
    and H.run_until(glim.is_system_ready_for_keyboard_assist, 3000)
end

glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
glim.throttle(false)

ktest.begin("a spooled program runs")
eq("may spool", glim.may_spool(), true)
eq("not spooling", glim.is_spooling(), false)
eq("the editor becomes ready", H.run_until(glim.is_ready_to_spool_line, 1000), true)
local program = {"10 LET a=40", "20 LET a=a+2", "30 POKE 32768,a", "RUN"}
eq("spooled", glim.spool(program), 0)
eq("spooling", glim.is_spooling(), true)
eq("done", spooled(), true)
eq("result", glim.get_last_spool_result(), 0)
eq("the program ran", glim.peek(32768), 42)
local _, listing = glim.get_basic_program(true)
eq("its lines", listing.blocks[1].program[20], "  20 LET a=a+2")
-- The check above is able to fail: a program that did not run leaves another value.
eq("another value differs", glim.peek(32768) == 41, false)
ktest.ende()

ktest.begin("from a file, without commands")
glim.poke(32768, 0)
local path = H.write(H.cwd() .. "/prog.bas", "10 POKE 32768,7\r\n20 POKE 32769,8\nRUN\n")
eq("spooled", glim.spool(path, false), 0)
eq("done", spooled(), true)
eq("RUN was left out", glim.peek(32768), 0)
local _, listing2 = glim.get_basic_program(true)
eq("line 10 replaced", listing2.blocks[1].program[10], "  10 POKE 32768,7")
eq("line 20 replaced", listing2.blocks[1].program[20], "  20 POKE 32769,8")
eq("the commands typed now", glim.spool({"RUN"}), 0)
spooled()
eq("and it ran", glim.peek(32768) .. "," .. glim.peek(32769), "7,8")
ktest.ende()

ktest.begin("refusals")
eq("a missing file", glim.spool(H.cwd() .. "/missing.bas"), S.not_found)
eq("nothing spooling", glim.is_spooling(), false)
eq("an empty table", glim.spool({}), 0)
eq("a number in the table", message(glim.spool, {"10 REM", 5}), "glim.spool: expected string in table")
eq("nothing spooled from it", glim.is_spooling(), false)
eq("a number", message(glim.spool, 5), "glim.spool: expected a string or table")
eq("nothing", message(glim.spool), "glim.spool: expected a string or table")
local many = {}
for i = 1, 65537 do many[i] = "REM" end
eq("65537 lines are too many", glim.spool(many), S.too_big)
eq("not spooling them", glim.is_spooling(), false)
eq("the result kept", glim.get_last_spool_result(), S.too_big)
local f = assert(io.open(H.cwd() .. "/many.bas", "wb"))
f:write(string.rep("10 REM\n", 100000))
f:close()
eq("a file of 100000 lines", glim.spool(H.cwd() .. "/many.bas"), S.too_big)
eq("a line over 4096 bytes", glim.spool({"10 REM " .. string.rep("x", 4096)}), S.too_big)
eq("not spooling it", glim.is_spooling(), false)
ktest.ende()

ktest.begin("stopping")
eq("queued", glim.spool({"10 REM one", "20 REM two", "30 REM three"}), 0)
glim.stop_spooling()
eq("stopped", glim.is_spooling(), false)
eq("nothing left to type", glim.is_keyboard_assist_active(), false)
-- Stopping when nothing spools leaves a keyboard command alone.
glim.keyboard_assist("REM")
glim.stop_spooling()
eq("the command stays queued", glim.is_keyboard_assist_active(), true)
spooled()
ktest.ende()
