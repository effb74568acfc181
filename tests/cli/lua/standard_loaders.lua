-- Lua's own loaders (dofile, loadfile, require's searchers, package.loadlib)
-- as scripts meet them: results, error texts, chunk names and the levels
-- counted from inside a chunk. Printed by the linked Lua and by Debian's
-- lua5.4, run in a scratch folder of their own, which must agree.
local function write(name, text)
  local file = assert(io.open(name, "w"))
  file:write(text)
  file:close()
end
-- One line for every call: its results (functions by type, since their
-- addresses differ), new lines shown as "|".
local function show(label, ...)
  local out = { label }
  for i = 1, select("#", ...) do
    local value = select(i, ...)
    out[#out + 1] = type(value) == "function" and "function" or tostring(value)
  end
  print((table.concat(out, " "):gsub("\n", "|")))
end
-- Run by dofile, the chunk sees dofile as its caller and the script as the
-- caller's: no function of the host's own between them.
write("m.lua", "local i = debug.getinfo(2, 'n')\n" ..
               "local outer = i and i.name == 'dofile' and debug.getinfo(3, 'S').what\n" ..
               "return select('#', ...), ..., x, debug.getinfo(1, 'S').source, i and i.name, i and i.namewhat,\n" ..
               "  outer\n")
write("bad.lua", "return +\n")
write("up.lua", "error('up', 3)\n")
write("y.lua", "local a = coroutine.yield('in') return 'out', a\n")
write("notlib.so", "not a library\n")
package.path = "./?.lua;./?/init.lua"
package.cpath = "./?.so"
x = "global"

show("dofile", dofile("m.lua"))
show("dofile number", pcall(dofile, 12))
show("dofile missing", pcall(dofile, "missing.lua"))
show("dofile syntax", pcall(dofile, "bad.lua"))
show("dofile table", pcall(dofile, {}))
show("dofile stdin", select("#", dofile()))
-- The error names the line of the function that called dofile; the
-- script's own name differs between the two.
local ok, message = pcall(function() return dofile("up.lua") end)
show("dofile level", ok, (message:gsub("^.-:(%d+):", "line %1:")))
local co = coroutine.wrap(function() return dofile("y.lua") end)
show("dofile yields", co())
show("dofile resumed", co("again"))

show("loadfile", loadfile("m.lua"))
show("loadfile run", loadfile("m.lua")(1, 2))
show("loadfile source", debug.getinfo(loadfile("m.lua"), "S").source)
show("loadfile env", loadfile("m.lua", "t", { x = "env", select = select, debug = debug })())
show("loadfile nil env", pcall(loadfile("m.lua", "t", nil)))
show("loadfile binary mode", loadfile("m.lua", "b"))
show("loadfile missing", loadfile("missing.lua"))
show("loadfile syntax", loadfile("bad.lua"))
show("loadfile mode table", pcall(loadfile, "m.lua", {}))
show("loadfile name table", pcall(loadfile, {}))
show("loadfile stdin", debug.getinfo(loadfile(), "S").source)
local binary = string.dump(load("return 'dumped'"))
write("d.luac", binary)
show("loadfile binary", loadfile("d.luac", "b")())
show("loadfile binary as text", loadfile("d.luac", "t"))

show("require", require("m"))
show("require again", require("m"))
show("require syntax", pcall(require, "bad"))
show("require missing", pcall(require, "nomodule"))
show("require dotted missing", pcall(require, "no.module"))
show("require table", pcall(require, {}))
show("searcher", package.searchers[2]("m"))
show("searcher missing", package.searchers[2]("nomodule"))
show("searcher table", pcall(package.searchers[2], {}))
show("C searcher", pcall(package.searchers[3], "notlib"))
show("C root searcher", pcall(package.searchers[4], "notlib.sub"))
show("C root searcher no dot", package.searchers[4]("notlib"))
package.path = 5
show("path not a string", pcall(require, "other"))
package.path = "./?.lua"
show("require C", pcall(require, "notlib"))
show("loadlib", package.loadlib("./notlib.so", "*"))
show("loadlib missing", package.loadlib("./missing.so", "luaopen_x"))
show("loadlib table", pcall(package.loadlib, {}))
show("loadlib no function", pcall(package.loadlib, "./notlib.so"))
show("searchpath", package.searchpath("m", package.path))
write("a_b.lua", "return 'ab'\n")
show("searchpath sep rep", package.searchpath("a.b", "./?.lua", ".", "_"))
show("searchpath empty entries", package.searchpath("m", ";;./?.lua;"))
show("searchpath empty sep", package.searchpath("a.b", "./?.lua", ""))
show("searchpath table sep", pcall(package.searchpath, "m", "./?.lua", {}))
package.path = ";./nomodule.lua;./?_b.lua"
show("require past a missing file", require("a"))
