-- Script pacing, tables, file-name classification, the archive without a
-- database and the recent-file lists.
local H = glim.dofile("helpers.lua")
local eq, std, err = H.eq, H.std, H.err

ktest.begin("pacing")
-- The wake-up arithmetic is checked on a host with a test clock; here the
-- script sleeps through real updates and goes on.
glim.sleep(0)
glim.sleep(0.0005)
eq("the alias is the same function", glim.dreamysleepynightiesnoozysnooze, glim.sleep)
glim.sleep("0")
glim.sleep({})
glim.sleep("two")
glim.still_here()
eq("still_here returns nothing", select("#", glim.still_here()), 0)
-- A yield from inside a C call cannot suspend the script: Lua's own text.
local function yield_in_sort(yield)
  return err(coroutine.wrap(function()
    table.sort({3, 2, 1}, function(a, b) yield() return a < b end)
  end))
end
eq("sleep inside a C call", yield_in_sort(glim.sleep), yield_in_sort(coroutine.yield))
ktest.ende()

ktest.begin("table_size")
eq("array and hash entries", glim.table_size({1, 2, 3, a = 1, b = 2}), 5)
eq("empty", glim.table_size({}), 0)
eq("holes count only set entries", glim.table_size({[1] = 1, [10] = 2}), 2)
eq("no table", err(glim.table_size), std("glim.table_size", "table.concat", table.concat))
eq("a string", err(glim.table_size, "x"), std("glim.table_size", "table.concat", table.concat, "x"))
ktest.ende()

ktest.begin("file types")
local cases = {
  -- name, type, class
  {"GAME.TZX", 12, 2}, {"readme.txt", -1, 0}, {"x.scr", nil, 8}, {"game.z80", nil, 1},
  {"arc.zip:game.tap", -1, 0}, {".tap", -1, 0}, {"noext", -1, 0}, {"a.LUA", 24, 6}, {"t.pok", 23, 5},
}
for _, c in ipairs(cases) do
  if c[2] then eq("type of " .. c[1], glim.get_file_type(c[1]), c[2]) end
  eq("class of " .. c[1], glim.get_file_class(c[1]), c[3])
end
eq("unknown differs from file_type.none", glim.get_file_type("a.txt") ~= glim.file_type.none, true)
eq("type of a number's text", glim.get_file_type(5), -1)
eq("type without name", err(glim.get_file_type), std("glim.get_file_type", "string.rep", string.rep))
eq("class without name", err(glim.get_file_class, {}), std("glim.get_file_class", "string.rep", string.rep, {}))
local names = {[0] = "unknown", "snapshot", "tape", "mdrv", "disk", "poke", "script", "assembly", "screenshot"}
for class = 0, 8 do eq("class name " .. class, glim.get_file_class_str(class), names[class]) end
eq("class 9", glim.get_file_class_str(9), nil)
eq("class -1", glim.get_file_class_str(-1), nil)
eq("class 1.5", err(glim.get_file_class_str, 1.5), std("glim.get_file_class_str", "string.rep", string.rep, "x", 1.5):gsub("#2", "#1"))
local supported = {
  -- name, accept_zip, accept_poke_script, result
  {"a.zip", nil, nil, false}, {"a.zip", true, nil, true}, {"A.ZIP", true, nil, true}, {"a.zip", 1, nil, true},
  {"trainer.pok", nil, nil, false}, {"trainer.pok", nil, true, true}, {"run.lua", false, true, true},
  {"run.lua", true, false, false}, {"game.z80", nil, nil, true}, {"notes.txt", true, true, false},
}
for _, c in ipairs(supported) do
  eq(string.format("supported %s %s %s", c[1], tostring(c[2]), tostring(c[3])),
     glim.is_supported_filename(c[1], c[2], c[3]), c[4])
end
ktest.ende()

ktest.begin("archive without a database")
eq("load_from_archive", glim.load_from_archive(), glim.status.not_found)
eq("load_from_archive by index", glim.load_from_archive(true, 0), glim.status.not_found)
eq("path_from_archive", glim.path_from_archive(false), "")
local total, added, removed = glim.files_in_archive()
eq("files_in_archive", string.format("%d %d %d", total, added, removed), "0 0 0")
eq("find_in_archive", glim.find_in_archive("jet"), nil)
eq("find_in_archive without pattern", err(glim.find_in_archive), std("glim.find_in_archive", "string.rep", string.rep))
ktest.ende()

ktest.begin("recent lists")
eq("empty snapshot list", glim.get_recent(0), nil)
eq("count of an empty list", glim.get_recent_count(), 0)
eq("a number names the snapshot list", glim.get_recent_count(5), 0)
local tape = H.write(H.cwd() .. "/recent.tap", H.tap())
eq("load with add_to_recent", glim.load(tape, true), glim.status.ok)
eq("the tape list holds it", glim.get_recent(0, "tape"), tape)
eq("tape count", glim.get_recent_count("tape"), 1)
eq("beyond the list", glim.get_recent(1, "tape"), nil)
eq("negative index", glim.get_recent(-1, "tape"), nil)
eq("snapshot list unchanged", glim.get_recent_count(""), 0)
local lists = " (valid lists: snapshot tape script mdrv poke roll disk source screenshot archive)"
eq("letter case counts", err(glim.get_recent, 0, "Tape"), "Don't recognise recent list type of: Tape" .. lists)
eq("unknown list in count", err(glim.get_recent_count, "tapes"),
   "Don't recognise recent list type of: tapes" .. lists)
eq("index must be an integer", err(glim.get_recent, "x"),
   std("glim.get_recent", "string.rep", string.rep, "x", "y"):gsub("#2", "#1"))
eq("the running script heads the script list", glim.get_recent(0, "script"), debug.getinfo(1, "S").source:sub(2))
for _, list in ipairs({"snapshot", "mdrv", "poke", "roll", "disk", "source", "screenshot", "archive"}) do
  eq("list " .. list .. " is known", glim.get_recent_count(list), 0)
end
ktest.ende()
