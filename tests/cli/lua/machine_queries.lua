-- The disassembler over the running machine and the playback query.
local H = glim.dofile("helpers.lua")
local eq, std, err = H.eq, H.std, H.err
local here = H.cwd()

ktest.begin("disassemble")
local out = here .. "/rom.asm"
eq("disassemble the ROM's first bytes", glim.disassemble(out, 0, 7), 0)
local text = H.read(out) or ""
eq("the listing starts with DI", text:upper():find("DI", 1, true) ~= nil, true)
eq("with addresses by default", text:find("0000", 1, true) ~= nil, true)
local plain = here .. "/plain.asm"
eq("without addresses", glim.disassemble(plain, 0, 7, false), 0)
eq("labelled", glim.disassemble(here .. "/labels.asm", 0, 7, true, true), 0)
eq("a path of 259 bytes", glim.disassemble(here .. "/" .. string.rep("a", 260), 0, 7), glim.status.bad_param)
eq("a missing folder", glim.disassemble(here .. "/no/such/x.asm", 0, 7), glim.status.error_opening_file)
eq("disassemble needs a start", err(glim.disassemble, out),
   std("glim.disassemble", "string.rep", string.rep, "x"):gsub("#2", "#2"))
eq("disassemble needs an end", err(glim.disassemble, out, 0),
   std("glim.disassemble", "string.rep", string.rep, "x"):gsub("#2", "#3"))
ktest.ende()

ktest.begin("playback")
eq("no recording plays", glim.is_playing_recording(), false)
ktest.ende()
