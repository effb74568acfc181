-- The debugger's display services: "@" references, the last-access record,
-- the hexadecimal display setting, number texts, and the disassembly of the
-- 48K ROM compared with z80dasm's on the documented instructions.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err

local message = H.message

glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
glim.pause(true)

ktest.begin("references and the last access")
eq("no at sign", glim.dbg_expand("plain text"), "plain text")
glim.set_z80_register("pc", 0x1234, "hl", 7)
eq("registers", glim.dbg_expand("at @pc with @hl"), "at 4660 with 7")
eq("up to a zero byte", glim.dbg_expand("@hl\0@pc"), "7")
eq("quoted text stays", glim.dbg_expand("s = '@pc'"), "s = '@pc'")
glim.dbg_set_last_access(0x4321, 0x99)
eq("the last access", glim.dbg_expand("@addr @rw"), "17185 153")
glim.dbg_set_last_access(65535, 0)
eq("the extremes", glim.dbg_expand("@addr @rw"), "65535 0")
-- {address, value, error}
for _, c in ipairs({{65536, 0, "Address out of range"}, {-1, 0, "Address out of range"},
                    {0, 256, "RW value out of range"}, {0, -1, "RW value out of range"}}) do
  eq(c[1] .. "," .. c[2], message(glim.dbg_set_last_access, c[1], c[2]), c[3])
end
eq("needs a value", err(glim.dbg_set_last_access, 1):find("bad argument #2", 1, true) ~= nil, true)
ktest.ende()

ktest.begin("hexadecimal display")
local was = glim.dbg_get_show_hex()
glim.dbg_show_hex(false)
eq("off", glim.dbg_get_show_hex(), false)
eq("decimal by default", glim.to_base(255), "255")
glim.dbg_show_hex()
eq("no argument is on", glim.dbg_get_show_hex(), true)
eq("hexadecimal by default", glim.to_base(255), "$FF")
glim.dbg_show_hex(was)
ktest.ende()

ktest.begin("number texts")
-- {arguments, text}
local hexes = {{{255}, "$FF"}, {{256}, "$0100"}, {{-1}, "$FF"}, {{65536}, "$00010000"}, {{1, 16}, "$0001"},
               {{1, 32}, "$00000001"}, {{1, 64}, "$0000000000000001"}}
for _, c in ipairs(hexes) do eq("hex " .. table.concat(c[1], ","), glim.hex(table.unpack(c[1])), c[2]) end
-- a float or a numeric text counts by its exact integer value, none giving 0
eq("a table", table.concat({glim.hex({1, 2.5, "x", "16", true, 2.0, "2.5", "0x20", -1.0})}, " "),
   "$01 $00 $00 $10 $00 $02 $00 $20 $FF")
eq("an empty table", select("#", glim.hex({})), 0)
eq("needs an integer", err(glim.hex, "a"):find("bad argument #1", 1, true) ~= nil, true)
local bases = {{{5, 2, 8}, "0b00000101"}, {{5, 2}, "0b101"}, {{-5, 10}, "-5"}, {{255, 16, 16}, "$00FF"},
               {{255, 16}, "$FF"}, {{1, 16, 12}, "$0000000000000001"}}
for _, c in ipairs(bases) do eq("to_base " .. table.concat(c[1], ","), glim.to_base(table.unpack(c[1])), c[2]) end
eq("base 3", message(glim.to_base, 10, 3), "Invalid base of 3 at position 2")
ktest.ende()

-- The ROM the 48K runs, whose code and data z80dasm reads as we do: its
-- bytes go to z80dasm from memory, so that both read the same ROM, the
-- original or the free one. The test program leaves this set out when a
-- line says so.
if not os.execute("z80dasm -V >/dev/null 2>&1") then
  print("left out: disassembly against z80dasm (tool not installed: z80dasm)")
else
  ktest.begin("disassembly against z80dasm")
  local ours = H.cwd() .. "/rom.asm"
  eq("disassembled", glim.disassemble(ours, 0, 0x3FFF), 0)
  local long = H.cwd() .. "/" .. string.rep("n", 260)
  eq("an overlong path", glim.disassemble(long, 0, 1), glim.status.bad_param)
  -- Both sides as lower case without spaces, every number in decimal.
  local function canonical(text, address)
    text = text:lower():gsub("%$([%+%-]%d+)", function(n) return tostring(address + tonumber(n)) end)
    text = text:gsub("%f[%w](%d%x*)h%f[%W]", function(n) return tostring(tonumber(n, 16)) end)
    text = text:gsub("%$(%x+)", function(n) return tostring(tonumber(n, 16)) end)
    return (text:gsub("%s+", ""))
  end
  local mine = {}
  for line in io.lines(ours) do
    local address, rest = line:match("^(%x%x%x%x) (.*)$")
    if address then mine[tonumber(address, 16)] = canonical(rest, tonumber(address, 16)) end
  end
  local bytes = {}
  for address = 0, 0x3FFF do bytes[#bytes + 1] = string.char(glim.peek(address)) end
  local rom = H.write(H.cwd() .. "/rom.bin", table.concat(bytes))
  local pipe = io.popen("z80dasm -a -g 0 '" .. rom .. "' 2>/dev/null")
  local compared, differ, first = 0, 0, nil
  for line in pipe:lines() do
    local text, address = line:match("^\t(.-)\t+;(%x%x%x%x)")
    if text and not text:find("^def") then
      address = tonumber(address, 16)
      local theirs = canonical(text, address)
      if mine[address] then
        compared = compared + 1
        if mine[address] ~= theirs then
          differ = differ + 1
          first = first or string.format("%04X: %s / %s", address, mine[address], theirs)
        end
      end
    end
  end
  pipe:close()
  print("instructions compared: " .. compared)
  -- The original ROM holds over 10,000 instructions that both sides read
  -- at the same address, the free one just under 10,000.
  eq("a quarter of the ROM compared at least", compared > 4096, true)
  if H.has("roms/48.rom", "most of the ROM compared") then eq("most of the ROM compared", compared > 10000, true) end
  eq("no documented instruction differs" .. (first and (" (first " .. first .. ")") or ""), differ, 0)
  ktest.ende()
end
