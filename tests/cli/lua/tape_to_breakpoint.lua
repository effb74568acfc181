-- From start to finish as a user's script does it: load a tape of three
-- bytes of code, let the machine type the load command and load it, stop at
-- the ROM's return from loading the data block, and check the bytes.
local H = glim.dofile("helpers.lua")
local eq = H.eq

ktest.begin("tape to breakpoint")
eq("a 48K", glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none), true)
glim.throttle(false)
eq("bytes not there yet", glim.peek(32768) == 1 and glim.peek(32769) == 2 and glim.peek(32770) == 3, false)
eq("the tape loads", glim.load(H.write(H.cwd() .. "/bytes.tap", H.tap())), 0)
eq("a code tape", glim.tape_is_code_loader(), true)
-- LD-BLOCK calls LD-BYTES at 0x0802 and tests the result at 0x0805; headers
-- are loaded elsewhere, so this is the data block's end.
local id = glim.add_breakpoint({address = 0x0805, rom = "SPEC", comment = "data loaded"})
eq("a breakpoint", id > 0, true)
eq("stopped", H.run_until_paused(3000), true)
local last = glim.get_last_breakpoint_hit()
eq("by the breakpoint", last.id, id)
eq("at the return", glim.get_z80_register("pc"), 0x0805)
eq("loaded without error (carry set)", glim.get_z80_register("f") & 1, 1)
eq("the bytes", table.concat({glim.peek(32768), glim.peek(32769), glim.peek(32770)}, ","), "1,2,3")
eq("through a page", glim.peek("RAM02:32770"), 3)
glim.delete_breakpoint(id)
glim.pause(false)
ktest.ende()
