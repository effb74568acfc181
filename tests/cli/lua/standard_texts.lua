-- Lua's own error texts for the faults the glim functions share with the
-- standard library; printed by the linked Lua and by Debian's lua5.4, which
-- must agree.
local function show(f, ...)
  local ok, e = pcall(f, ...)
  print(ok and "<no error>" or tostring(e))
end
show(string.rep)
show(string.rep, {})
show(string.rep, nil)
show(string.rep, "x")
show(string.rep, "x", "y")
show(string.rep, "x", 1.5)
show(string.find, "x")
show(table.concat)
show(table.concat, "x")
show(coroutine.wrap(function()
  table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end)
end))
