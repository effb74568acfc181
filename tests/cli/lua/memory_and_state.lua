-- Memory by full address (peek and poke across pages), filling the RAM, page
-- digests and names, digests of address ranges, the state report, the model,
-- system variables and report codes.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err
local M, P = glim.model, glim.peripheral

-- Results as text, nil shown as "nil".
local function all(...)
  local t = table.pack(...)
  for i = 1, t.n do t[i] = tostring(t[i]) end
  return table.concat(t, ",", 1, t.n)
end

ktest.begin("peek and poke on a 128K")
eq("a 128K", glim.create_machine(M.spectrum_128k, P.none), true)
local rom0 = glim.peek(0)
-- The original ROM 0 starts with DI; the free one with another byte.
if H.has("roms/128-0.rom", "peek 0 is the first ROM byte, peek_a 0 resolves the ROM") then
  eq("peek 0 is the first ROM byte", rom0, 0xF3)
  eq("peek_a 0 resolves the ROM", all(glim.peek_a(0)), all(0xF3, 0, nil, glim.rom.zx_128k_0))
end
eq("the other ROM by number", glim.peek(0, nil, glim.rom.zx_128k_1), glim.peek("128R1:0"))
-- Page 7 is not mapped: the poke reaches it, the mapped page 0 keeps its byte.
glim.poke(0xC000, 0x11)
glim.poke("RAM07:0xC000", 0x77)
eq("poke by page name", glim.peek("RAM07:$C000"), 0x77)
eq("page 7 holds it", glim.peek(0xC000, 7), 0x77)
eq("the mapped page keeps its byte", glim.peek(0xC000), 0x11)
eq("peek_a of the mapped page", all(glim.peek_a(0xC000)), all(0x11, 0xC000, 0, nil))
local old = glim.peek(0xC001, 7)
eq("poke by page number returns the old byte", glim.poke(0xC001, 0x22, 7), old)
eq("poke_a reports the page", all(glim.poke_a(0xC001, 0x33, 7)), all(0x22, 0xC001, 7, nil))
old = glim.peek(0x8000)
eq("poke_a through the map", all(glim.poke_a(0x8000, 0x1234)), all(old, 0x8000, 2, nil))
eq("only the low 8 bits are written", glim.peek(0x8000), 0x34)
eq("value 256 writes 0", glim.poke(0x8000, 256) and glim.peek(0x8000), 0)
eq("a write to ROM changes nothing", glim.poke(0, 0) and glim.peek(0), rom0)
eq("page 6 at its own address", glim.poke("RAM06:0xFFFF", 6) and glim.peek(0xFFFF, glim.ram.page_6), 6)
-- Full addresses.
eq("from text", all(glim.get_full_address_from_str("RAM05:0x100")), all(true, 256, 5, nil))
eq("from text with a ROM", all(glim.get_full_address_from_str(" SPEC:1")), all(false, 0, nil, nil))
eq("from text SPEC", all(glim.get_full_address_from_str("SPEC:1")), all(true, 1, nil, 0))
eq("an unknown prefix", all(glim.get_full_address_from_str("RAM99:5")), all(false, 0, nil, nil))
eq("no page", all(glim.get_full_address_from_str("0x4000+1")), all(true, 0x4001, nil, nil))
eq("resolved", all(glim.get_full_address(0x4000)), all(0x4000, 5, nil))
eq("resolved ROM", all(glim.get_full_address(5)), all(5, nil, glim.rom.zx_128k_0))
-- Decimal or "$" and hex digits, as the setting DebuggerResolveInHex says.
local text = glim.get_full_address_str(16384)
eq("address text", text == "RAM05:16384" or text == "RAM05:$4000", true)
eq("ROM text has no leading blanks", glim.get_full_address_str(0, nil, glim.rom.zx_128k_1):sub(1, 6), "128R1:")
local errors = {
  {glim.peek, {65536}, "address out of range (65536)"},
  {glim.peek, {-1}, "address out of range (-1)"},
  {glim.peek, {0, 10}, "invalid ram value (10)"},
  {glim.peek_a, {0, 255, 21}, "invalid rom value (21)"},
  {glim.get_full_address, {"RAM05: 1"}, "invalid page descriptor (RAM05: 1)"},
  {glim.get_full_address_str, {""}, "invalid page descriptor ()"},
  {glim.poke, {65536, 0}, "poke: address out of range (65536)"},
  {glim.poke, {0, 0, 21}, "poke: page number out of range (21)"},
  {glim.poke, {0, 0, 255}, "poke: page number out of range (255)"},
  {glim.poke_a, {"XX:0", 0}, "poke: invalid page descriptor (XX:0)"},
  {glim.clear_ram, {256}, "clear_ram: initialisation value out of range (256)"},
  {glim.clear_ram, {-1}, "clear_ram: initialisation value out of range (-1)"},
  {glim.sha1_from_memory, {65536, 0}, "Start out of range"},
  {glim.sha1_from_memory, {0, -1}, "Size out of range"},
  {glim.sha1_from_memory, {0, 65537}, "Size out of range"},
  {glim.get_rom_name, {255}, "invalid rom at parameter #1"},
  {glim.get_ram_name, {10}, "invalid ram page at parameter #1"},
}
for _, c in ipairs(errors) do
  local e = err(c[1], table.unpack(c[2]))
  eq(c[3], e:sub(-#c[3]), c[3])
end
eq("poke needs a value", err(glim.poke, 0):find("bad argument #2", 1, true) ~= nil, true)
eq("peek needs an address", err(glim.peek):find("bad argument #1", 1, true) ~= nil, true)
ktest.ende()

ktest.begin("RAM fills")
glim.clear_ram(255)
local ff = string.rep("\255", 16384)
eq("every page is 255", glim.sha1_from_memory(0xC000, 16384), glim.sha1(ff))
eq("page 7 too", glim.peek(0xFFFF, 7), 255)
glim.clear_ram(2.5)
eq("a number with a fraction fills with 0", glim.peek(0xC000, 3), 0)
eq("and the screen", glim.sha1_from_memory(0x4000, 16384), glim.sha1(string.rep("\0", 16384)))
glim.randomise_ram()
local first = glim.sha1_from_memory(0x4000, 49152)
glim.randomise_ram()
eq("the machine's noise goes on", glim.sha1_from_memory(0x4000, 49152) ~= first, true)
glim.randomise_ram(true)
eq("the host's generator fills too", glim.sha1_from_memory(0x4000, 49152) ~= first, true)
ktest.ende()

ktest.begin("digests and pages")
glim.create_machine(M.spectrum_48k, P.zx_if1)
eq("nothing", glim.sha1_from_memory(0, 0), glim.sha1(""))
local rom = {}
for a = 0, 16383 do rom[#rom + 1] = string.char(glim.peek(a)) end
rom = table.concat(rom)
eq("the ROM", glim.sha1_from_memory(0, 16384), glim.sha1(rom))
eq("a float start", glim.sha1_from_memory(0.0, "16384"), glim.sha1(rom))
eq("wrapping", glim.sha1_from_memory(65535, 2), glim.sha1(string.char(glim.peek(65535), glim.peek(0))))
local whole = glim.sha1_from_memory(0, 65536)
eq("all 64K from anywhere", glim.sha1_from_memory(0x8000, 65536) ~= whole, true)
eq("all 64K is 40 digits", #whole, 40)
local roms = glim.get_rom_pages()
eq("ROM 0 is the 48K's", roms[glim.rom.zx_48k], glim.sha1(rom))
-- Without its ROM the Interface 1 is not attached.
local if1 = H.has("roms/if1-2.rom", "the Interface 1 ROM, two ROMs, the Interface 1 table applies")
if if1 then
  eq("the Interface 1 ROM", roms[glim.rom.zx_if1] ~= nil and #roms[glim.rom.zx_if1], 40)
  eq("two ROMs", glim.table_size(roms), 2)
end
local rams = glim.get_ram_pages()
eq("three RAM pages", all(rams[0] ~= nil, rams[2] ~= nil, rams[5] ~= nil, rams[7] == nil), "true,true,true,true")
eq("the screen page", rams[5], glim.sha1_from_memory(0x4000, 16384))
eq("ROM name 0", glim.get_rom_name(0), "ZX Spectrum 48K")
eq("ROM name 256 is ROM 0", glim.get_rom_name(256), "ZX Spectrum 48K")
eq("ROM name 5", glim.get_rom_name(5), "ZX Interface 1")
eq("RAM name 0", glim.get_ram_name(0), "RAM Page 0")
eq("RAM name 9", glim.get_ram_name(9), "Chroma RAM")
ktest.ende()

ktest.begin("state, model, system variables, reports")
local state = glim.get_machine_state()
eq("the report has its header", table.concat(state, "\n"):find("\nBase Machine - ZX Spectrum 48k\n", 1, true) ~= nil,
   true)
eq("the report is long", #state > 20, true)
eq("model", all(glim.get_machine_model()), all(1, "48k", "ZX Spectrum 48k"))
local address, description = glim.sysvar("ERR_NR")
eq("ERR_NR", address, 23610)
eq("with its description", type(description), "string")
eq("case matters", all(glim.sysvar("err_nr")), "nil,nil")
if if1 then eq("the Interface 1 table applies", glim.sysvar("FLAGS3"), 23734) end
eq("sysvar needs a name", err(glim.sysvar):find("bad argument #1", 1, true) ~= nil, true)
-- {argument, the code it stands for}
local codes = {{0, 0}, {"0", 0}, {"9", 9}, {"A", 10}, {"R", 27}, {"a", 28}, {"p", 43}, {"AB", 127}, {5.0, 127},
               {300, 255}, {-1, 255}, {"", 127}, {"S", 127}}
for _, c in ipairs(codes) do
  eq("code " .. tostring(c[1]), glim.system_error_str(c[1]), glim.system_error_str(c[2]))
  eq("is code " .. tostring(c[1]), glim.is_system_error_code(c[1]), glim.is_system_error_code(c[2]))
end
eq("report 0 is a code", glim.is_system_error_code(0), true)
eq("report 0", glim.system_error_str("0"):find("OK", 1, true) ~= nil, true)
eq("report 200 is not", glim.is_system_error_code(200), false)
ktest.ende()

glim.create_machine(M.spectrum_48k)
