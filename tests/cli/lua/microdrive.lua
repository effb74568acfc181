-- The Microdrive units of an Interface 1: a cartridge made and formatted by
-- script, written by the ROM through a typed SAVE, found in the catalogue and
-- read back; saving, ejecting and inserting it; and the answers of a machine
-- without an Interface 1.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err
local S = glim.status

local message = H.message

local function typed()
  return H.run_until(function() return not glim.is_keyboard_assist_active() end, 3000)
    and H.run_until(glim.is_system_ready_for_keyboard_assist, 3000)
end

ktest.begin("without an Interface 1")
glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
glim.throttle(false)
eq("no unit", glim.is_mdrv_unit_present(), false)
local status, cat = glim.mdrv_cat()
eq("catalogue status", status, S.hardware_not_present)
eq("empty catalogue", next(cat), nil)
eq("no active unit", glim.get_active_mdrv(), -1)
eq("nothing to create in", glim.create_mdrv_cart(), S.hardware_not_present)
eq("nothing to save", glim.save_mdrv_cart(), S.hardware_not_present)
eq("nothing to insert into", glim.insert_mdrv_cart(H.cwd() .. "/none.mdr"), S.hardware_not_present)
eq("nothing to eject", glim.eject_mdrv_cart(), false)
eq("no name", glim.get_mdrv_cart_name(), "")
eq("no path", glim.get_mdrv_cart_image_path(), "")
eq("check", table.concat({glim.check_mdrv_cart()}, ","), S.hardware_not_present .. ",-1")
eq("read", table.concat({glim.read_mdrv_cart_file("x")}, ","), S.hardware_not_present .. ",,0")
eq("listing", glim.get_basic_programs_from_mdrv(), S.hardware_not_present)
eq("unit 9", message(glim.is_mdrv_unit_present, 9), "Microdrive unit number of range: 9")
eq("unit 0", message(glim.is_mdrv_cart_inserted, 0), "Microdrive unit number of range: 0")
ktest.ende()

-- Without its ROM the Interface 1 is not attached, and what follows needs it.
-- The program saved by the ROM, which the last set reads back, is typed at
-- the original 48K ROM's editor, whose error handler the Interface 1's ROM
-- extends with SAVE *.
local withInterface1 = H.has("roms/if1-2.rom",
                             "creating cartridges, a program saved by the ROM, saving, ejecting, inserting")
local withOriginalROM = H.has("roms/48.rom", "a program saved by the ROM, saving, ejecting, inserting")
if not withInterface1 then return end

ktest.begin("creating cartridges")
eq("a 48K with an Interface 1", glim.create_machine(glim.model.spectrum_48k, glim.peripheral.zx_if1), true)
glim.throttle(false)
eq("unit 1", glim.is_mdrv_unit_present(1), true)
eq("unit 2", glim.is_mdrv_unit_present(2), true)
eq("empty", glim.is_mdrv_cart_inserted(), false)
eq("empty unit's name", glim.get_mdrv_cart_name(), "<NO-VOL-NAME>")
eq("empty unit's catalogue", glim.mdrv_cat(), S.no_media)
eq("empty unit's check", table.concat({glim.check_mdrv_cart()}, ","), S.no_media .. ",0")
eq("empty unit's file", glim.read_mdrv_cart_file("x"), S.not_found)
eq("no motor", glim.get_active_mdrv(), 0)
eq("defaults", glim.create_mdrv_cart(), 0)
eq("inserted", glim.is_mdrv_cart_inserted(), true)
eq("modified", glim.is_mdrv_cart_modified(), true)
eq("named by the date", glim.get_mdrv_cart_name(), glim.date_as_10_digit_string())
status, cat = glim.mdrv_cat()
eq("catalogue", status, 0)
eq("sectors", cat.sectors_total, 180)
eq("available", cat.sectors_available, 180)
eq("bytes available", cat.bytes_available, 92160)
eq("CAT's kilobytes", cat.cat_kbytes_available, 90)
eq("no files", #cat, 0)
-- {sectors, status}
for _, c in ipairs({{127, S.bad_param}, {128, 0}, {254, 0}, {255, S.bad_param}}) do
  eq(c[1] .. " sectors", glim.create_mdrv_cart({sectors = c[1], cartname = "N" .. c[1]}, 2), c[2])
  if c[2] == 0 then eq(c[1] .. " made", select(2, glim.mdrv_cat(2)).sectors_total, c[1]) end
end
eq("unit 2.0 means unit 1", glim.get_mdrv_cart_name(2.0), glim.date_as_10_digit_string())
eq("unit 2", glim.get_mdrv_cart_name(2), "N254")
local unknown = message(glim.create_mdrv_cart, {formatter = "Quick"})
eq("formatter names are exact", unknown, "create_mdrv_cart: incorrect value type: Unknown formatting method: Quick")
eq("sectors must be a number", message(glim.create_mdrv_cart, {sectors = "many"}):find("incorrect value type", 1, true) ~= nil, true)
eq("blank sectors hold no volume", glim.create_mdrv_cart({formatter = "none"}, 2), 0)
eq("blank name", glim.get_mdrv_cart_name(2), "<NO-VOL-NAME>")
-- Unformatted sectors (all bytes 0xFF) look used to the ROM.
eq("blank sectors are counted", select(2, glim.mdrv_cat(2)).sectors_total, 180)
eq("but none is available", select(2, glim.mdrv_cat(2)).sectors_available, 0)
ktest.ende()

if not withOriginalROM then
  -- The cartridges made above are kept in files, so that the run's end
  -- loses no changes.
  local kept = H.scratch("made")
  for unit = 1, 2 do eq("unit " .. unit .. " kept", glim.save_mdrv_cart_as(kept .. "/" .. unit .. ".mdr", unit), 0) end
  return
end

ktest.begin("a program saved by the ROM")
eq("a quick-formatted cartridge", glim.create_mdrv_cart({cartname = "work"}), 0)
eq("ready", H.run_until(glim.is_system_ready_for_keyboard_assist, 1000), true)
for _, line in ipairs({'10 PRINT "MDRV"', "20 GO TO 10"}) do glim.keyboard_assist(line) end
eq("typed", typed(), true)
eq("SAVE typed", glim.keyboard_assist('SAVE *"m";1;"prog"'), 0)
eq("saved", typed(), true)
local function word(name)
  local address = glim.sysvar(name)
  return glim.peek(address) | (glim.peek(address + 1) << 8)
end
eq("the ROM reports success", glim.peek(glim.sysvar("ERR_NR")), 255)
status, cat = glim.mdrv_cat()
eq("one file", #cat, 1)
local entry = cat[1] or {}
eq("its name", entry.filename, "prog")
eq("its raw name", entry.raw_filename, "prog      ")
eq("a program", entry.type, 0)
eq("no autorun line", entry.autorun_line, nil)
eq("one sector", entry.num_sectors, 1)
eq("fewer sectors available", cat.sectors_available, 179)
local prog, vars = word("PROG"), word("VARS")
local memory = {}
for address = prog, word("E_LINE") - 2 do memory[#memory + 1] = string.char(glim.peek(address)) end
local s2, data, problems = glim.read_mdrv_cart_file("prog")
eq("read", s2, 0)
eq("no problems", problems, 0)
eq("as long as the catalogue says", #data, entry.length)
eq("the program and variables as in memory", data, table.concat(memory))
eq("program length", entry.program_length, vars - prog)
-- The comparison above catches a changed byte.
eq("a changed byte differs", data == (table.concat(memory):sub(1, -2) .. "\0"), false)
eq("a longer name reads its first 10", glim.read_mdrv_cart_file("prog      and more"), 0)
eq("another name is not found", glim.read_mdrv_cart_file("prog2"), S.not_found)
local s3, listing = glim.get_basic_programs_from_mdrv(true)
local _, inMemory = glim.get_basic_program(true)
eq("listed", s3, 0)
eq("the cartridge's program as in memory", listing.blocks[1].program[10], inMemory.blocks[1].program[10])
eq("its name", listing.blocks[1].filename, "prog")
eq("check finds no errors", table.concat({glim.check_mdrv_cart()}, ","), "0,0")
ktest.ende()

ktest.begin("saving, ejecting, inserting")
local folder = H.scratch("carts")
local path = folder .. "/work.mdr"
eq("save without a path", glim.save_mdrv_cart(), S.no_media)
eq("save as", glim.save_mdrv_cart_as(path), 0)
eq("no longer modified", glim.is_mdrv_cart_modified(), false)
eq("its path", glim.get_mdrv_cart_image_path(), path)
eq("180 sectors of 543 bytes", glim.file_size(path), 180 * 543)
eq("ejected", glim.eject_mdrv_cart(), true)
eq("nothing left to eject", glim.eject_mdrv_cart(), false)
eq("inserted again", glim.insert_mdrv_cart(path), 0)
eq("its name", glim.get_mdrv_cart_name(), "work")
eq("its file", select(3, glim.read_mdrv_cart_file("prog")), 0)
eq("the same image in unit 2", glim.insert_mdrv_cart(path, false, 2), S.in_use)
eq("a missing image", glim.insert_mdrv_cart(folder .. "/missing.mdr", false, 2), S.not_found)
eq("a write-protect byte", glim.create_mdrv_cart({cartname = "rw", add_rw_marker = true, path = folder .. "/rw.mdr"}, 2), 0)
eq("saved with its marker", glim.file_size(folder .. "/rw.mdr"), 180 * 543 + 1)
eq("a saved creation is not modified", glim.is_mdrv_cart_modified(2), false)
-- A cartridge inserted without autosave keeps its file as it was.
local before = glim.file_sha1(path)
glim.eject_mdrv_cart()
eq("without autosave", glim.insert_mdrv_cart(path, true), 0)
glim.keyboard_assist('SAVE *"m";1;"two"')
typed()
eq("changed in memory", glim.is_mdrv_cart_modified(), true)
eq("two files now", #select(2, glim.mdrv_cat()), 2)
eq("ejected", glim.eject_mdrv_cart(), true)
eq("the file kept", glim.file_sha1(path), before)
ktest.ende()
