-- The test module's levels and the folder iterator.
local H = glim.dofile("helpers.lua")
local eq, std, err = H.eq, H.std, H.err

eq("no set before begin: an add does nothing", select("#", ktest.add("ignored", 1, 2)), 0)
local level_before = ktest.level()
ktest.begin("levels")
eq("level before any begin", level_before, 0)
eq("level inside one set", ktest.level(), 1)
ktest.begin("inner")
eq("level inside two", ktest.level(), 2)
ktest.ende()
-- Results after an inner end still go to the set begun last.
eq("level after the inner end", ktest.level(), 1)
ktest.add("numbers and their texts are equal", 1, "1")
ktest.add_equal("add_equal is add", "x", "x")
ktest.add_notequal("1 and 1.0 differ as texts", 1, 1.0)
ktest.add_notequal("1 and 2 differ", 1, 2)
eq("begin with a table", err(ktest.begin, {}), std("ktest.begin", "string.rep", string.rep, {}))
-- add and add_equal are one function, so Lua may name either in the text.
eq("add with nil", err(ktest.add, "n", nil, 1):find("bad argument #2 to 'ktest.add", 1, true) ~= nil, true)
eq("add with nil", err(ktest.add, "n", nil, 1):find("(string expected, got nil)", 1, true) ~= nil, true)
eq("add_notequal third argument", err(ktest.add_notequal, "n", 1, {}),
   std("ktest.add_notequal", "string.rep", string.rep, {}):gsub("#1", "#3"))
ktest.ende()

ktest.begin("dir")
local root = H.scratch("walk")
os.execute("mkdir -p '" .. root .. "/sub/deeper' '" .. root .. "/empty'")
H.write(root .. "/a.txt", "a")
H.write(root .. "/sub/b.txt", "b")
H.write(root .. "/sub/deeper/c.bin", "c")
os.execute("ln -s '" .. root .. "/a.txt' '" .. root .. "/link.txt'")
local found = {}
for path in dir(root) do found[#found + 1] = path end
table.sort(found)
eq("every file, no folder, no link", table.concat(found, "|"),
   table.concat({root .. "/a.txt", root .. "/sub/b.txt", root .. "/sub/deeper/c.bin"}, "|"))
local count = 0
for _ in dir(root .. "/empty") do count = count + 1 end
eq("an empty folder ends at once", count, 0)
local missing = root .. "/missing"
local e = err(dir, missing)
eq("a missing folder", e:find("cannot open " .. missing .. " (", 1, true) ~= nil, true)
eq("dir needs a text", err(dir), std("dir", "string.rep", string.rep))
-- An abandoned walk is collected with its iterator (the leak checker of the
-- test build fails the run otherwise); a new walk starts afresh.
local walk = dir(root)
walk()
walk = nil
collectgarbage()
local again = 0
for _ in dir(root) do again = again + 1 end
eq("a new walk after an abandoned one", again, 3)
ktest.ende()
