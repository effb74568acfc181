-- Breakpoints defined by tables: keys, values, errors, the limit of 500,
-- amending, the queries, and a breakpoint hit on a running 48K.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err
local M, P = glim.model, glim.peripheral

-- The message of a failing call, without the script position in front.
local message = H.message

-- An address text as "PAGE:decimal", whether the table wrote it in hex or in
-- padded decimal.
local function address(text)
  local page, rest = text:match("^%s*(.-):%s*(.*)$")
  local value = rest:sub(1, 1) == "$" and tonumber(rest:sub(2), 16) or tonumber(rest)
  return page .. ":" .. value
end

glim.create_machine(M.spectrum_48k, P.none)

ktest.begin("defaults")
local id = glim.add_breakpoint({})
eq("the first id of a new machine", id, 1)
local b = glim.get_breakpoint(id)
eq("type", b.type, "op_read")
eq("address on any page", address(b.address), "UNMAP:0")
eq("mask", b.address_mask, "$FFFF")
eq("always", b.break_when, "always")
eq("count", b.break_when_count, 1)
eq("flags", table.concat({tostring(b.notify), tostring(b.pause), tostring(b.enabled), tostring(b.one_shot),
                          tostring(b.system)}, ","), "true,true,true,false,false")
eq("never hit", b.pc, 65535)
eq("hit count", b.hit_count, 0)
eq("the next id", glim.add_breakpoint({id = 99}), 2)
glim.delete_all_breakpoints()
eq("all gone", #glim.get_breakpoint_ids(), 0)
ktest.ende()

ktest.begin("keys")
-- {table, key of the result to read, expected value}
local cases = {
  {{type = "mem_write"}, "type", "mem_write"},
  {{type = "di/halt"}, "type", "di/halt"},
  {{address = 65541}, "address", "UNMAP:5"},
  {{ram = 255, rom = 255}, "address", "UNMAP:0"},
  {{address_mask = 0x1FF00}, "address_mask", "$FF00"},
  {{address_mask = "RAM02:0xF0"}, "address_mask", "$00F0"},
  {{condition = "  a == 3 \t"}, "condition", "a == 3"},
  {{comment = " note "}, "comment", "note"},
  {{snippet = 10}, "snippet", 10},
  {{snippet = "no snippet has this name"}, "snippet", 0},
  {{break_when = "multiple_of", break_when_count = 3}, "break_when", "multiple_of"},
  {{break_when_count = 0x100000005}, "break_when_count", 5},
  {{one_shot = true, notify = false, pause = false}, "one_shot", true},
  {{one_shot = true, notify = false, pause = false}, "notify", false},
  {{unknown = 1, type = "port_read"}, "type", "port_read"},
}
for i, c in ipairs(cases) do
  local got = glim.get_breakpoint(glim.add_breakpoint(c[1]))[c[2]]
  eq("key " .. i, c[2] == "address" and address(got) or got, c[3])
end
-- The page of an address text, and the rom key applied after it.
local function added(t) return address(glim.get_breakpoint(glim.add_breakpoint(t)).address) end
eq("RAM page prefix", added({address = "RAM05:0x4000"}), "RAM05:16384")
eq("rom wins over the prefix", added({address = "RAM05:0x4000", rom = "SPEC"}), "SPEC:16384")
eq("rom wins over ram", added({ram = "RAM02", rom = 0}), "SPEC:0")
eq("rom 256 is ROM 0", added({rom = 256}), "SPEC:0")
eq("ram 7 by number", added({ram = 7, address = 0xC000}), "RAM07:49152")
-- A number key is walked past, not converted in place (which would end the walk).
local numbered = {"first", "second", [10] = true, [2.5] = "x", type = "mem_read", comment = "numbered"}
local n = glim.get_breakpoint(glim.add_breakpoint(numbered))
eq("number keys skipped", n.type .. "/" .. n.comment, "mem_read/numbered")
eq("the table is untouched", numbered[1] .. numbered[2] .. tostring(numbered[10]), "firstsecondtrue")
glim.delete_all_breakpoints()
ktest.ende()

ktest.begin("errors")
-- A word that is not one of a key's words is answered with the valid ones.
local types = " (valid types: mem_read mem_write mem_readwrite port_read port_write port_readwrite op_read"
  .. " r_countdown int_taken di/halt condition int_retriggered nmi_taken)"
local errors = {
  {"x", "Expected a name parameter table"},
  {{type = "none"}, "Invalid breakpoint type: none" .. types},
  {{type = "OP_READ"}, "Invalid breakpoint type: OP_READ" .. types},
  {{type = 16}, 'Invalid breakpoint "type" parameter: 16\n'},
  {{one_shot = 1}, 'Invalid breakpoint "one_shot" parameter: 1\n'},
  {{break_when_count = 2.5}, 'Invalid breakpoint "break_when_count" parameter: 2.5\n'},
  {{id = true}, 'Invalid breakpoint "id" parameter: true\n'},
  {{address = " 5"}, "Invalid breakpoint address:  5"},
  {{address = "RAM05:"}, "Invalid breakpoint address: RAM05:"},
  {{address = 1.5}, "Invalid breakpoint address: 1.5"},
  {{address_mask = "XX:1"}, "Invalid breakpoint address mask: XX:1"},
  {{rom = 300}, "Invalid ROM value: 44"},
  {{rom = "spec"}, "Invalid ROM name: spec (valid names: SPEC 128R0 128R1 +2R0 +2R1 ZXIF1 ZXIF2 ZX80 ZX81"
    .. " +3R0 +3R1 +3R2 +3R3 ACE USPCH USRC MF1 MF128 MF3 SPCMT SNPPH)"},
  {{ram = 10}, "Invalid RAM value: 10"},
  {{ram = "RAM5"}, "Invalid RAM page name: RAM5 (valid names: RAM00 RAM01 RAM02 RAM03 RAM04 RAM05 RAM06 RAM07"
    .. " RAMMF RAMCH)"},
  {{snippet = 11}, "Invalid snippet number: 11"},
  {{snippet = -1}, "Invalid snippet number: -1"},
  {{break_when = "Always"}, 'Invalid break_when value of "Always" (valid values: always equal_to equal_or_greater multiple_of never)'},
}
for i, c in ipairs(errors) do
  eq("add error " .. i, message(glim.add_breakpoint, c[1]), c[2])
  eq("amend error " .. i, message(glim.amend_breakpoint, c[1]), c[2])
end
eq("nothing was added", #glim.get_breakpoint_ids(), 0)
ktest.ende()

ktest.begin("the limit of 500")
for i = 1, 500 do glim.add_breakpoint({address = i}) end
eq("500 listed", #glim.get_breakpoint_ids(), 500)
eq("the 501st refused", glim.add_breakpoint({}), 0)
eq("still 500", #glim.get_breakpoint_ids(), 500)
eq("one deleted", glim.delete_breakpoint(glim.get_breakpoint_ids()[1]), true)
eq("room for one", glim.add_breakpoint({}) > 0, true)
glim.delete_all_breakpoints()
ktest.ende()

ktest.begin("amend")
local a = glim.add_breakpoint({address = 0x1234, comment = "before", break_when = "equal_to", break_when_count = 7})
-- false is success: scripts rely on the reversed sense.
eq("amended is false", glim.amend_breakpoint({id = a, comment = "after"}), false)
local got = glim.get_breakpoint(a)
eq("the comment changed", got.comment, "after")
eq("the rest kept", got.break_when .. "/" .. got.break_when_count, "equal_to/7")
eq("the address kept", address(got.address), "UNMAP:4660")
eq("an unknown id is true", glim.amend_breakpoint({id = 4242, comment = "x"}), true)
eq("no id is true", glim.amend_breakpoint({comment = "x"}), true)
eq("a type change", glim.amend_breakpoint({id = a, type = "mem_readwrite"}), false)
eq("took the type", glim.get_breakpoint(a).type, "mem_readwrite")
ktest.ende()

ktest.begin("queries")
glim.delete_all_breakpoints()
local x = glim.add_breakpoint({address = 1})
local y = glim.add_breakpoint({address = 2})
eq("ids in order", table.concat(glim.get_breakpoint_ids(), ","), x .. "," .. y)
eq("is", glim.is_breakpoint(x), true)
eq("is not", glim.is_breakpoint(9999), false)
eq("none", glim.get_breakpoint(9999), nil)
local list = glim.get_all_breakpoints()
eq("keyed by id", list[x].id .. "," .. list[y].id, x .. "," .. y)
eq("two", glim.table_size(list), 2)
eq("disable", glim.enable_breakpoint(x, false), true)
eq("disabled", glim.get_breakpoint(x).enabled, false)
eq("0 enables", glim.enable_breakpoint(x, 0), true)
eq("enabled", glim.get_breakpoint(x).enabled, true)
eq("enable an unknown id", glim.enable_breakpoint(9999), false)
eq("delete", glim.delete_breakpoint(x), true)
eq("delete again", glim.delete_breakpoint(x), false)
eq("the other stays", table.concat(glim.get_breakpoint_ids(), ","), tostring(y))
eq("ids need integers", err(glim.is_breakpoint, "one"):find("bad argument #1", 1, true) ~= nil, true)
local last = glim.get_last_breakpoint_hit()
eq("nothing hit on a new machine", last.id .. "/" .. last.type .. "/" .. last.pc, "0/op_read/65535")
glim.delete_all_breakpoints()
ktest.ende()

ktest.begin("a hit on a running 48K")
glim.create_machine(M.spectrum_48k, P.none)
glim.throttle(false)
-- The interrupt routine runs every frame once the ROM has enabled interrupts.
local hit = glim.add_breakpoint({address = 0x38, rom = "SPEC", comment = "frame"})
eq("the machine paused", H.run_until_paused(2000), true)
local last = glim.get_last_breakpoint_hit()
eq("the last hit", last.id, hit)
eq("at its address", last.pc, 0x38)
eq("counted", glim.get_breakpoint(hit).hit_count >= 1, true)
eq("stopped at the address", glim.get_z80_register("pc"), 0x38)
glim.delete_breakpoint(hit)
glim.pause(false)
ktest.ende()
