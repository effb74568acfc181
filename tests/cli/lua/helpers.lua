-- Shared by the script tests: run with glim.dofile("helpers.lua"), which finds
-- this file beside the running script.
local H = {}

-- The text of the error that calling f raises, or "<no error>".
function H.err(f, ...)
  local ok, e = pcall(f, ...)
  if ok then return "<no error>" end
  return tostring(e)
end

-- The same text without the "file:line: " in front: the message a script sees.
function H.message(f, ...)
  return (H.err(f, ...):gsub("^[^:]*:%d+: ", ""))
end

-- The error a standard Lua function raises for the same fault, with its name
-- replaced by ours: what a glim function's argument check must say.
function H.std(ourname, stdname, f, ...)
  local text = H.err(f, ...)
  local s, e = text:find(stdname, 1, true)
  if s then text = text:sub(1, s - 1) .. ourname .. text:sub(e + 1) end
  return text
end

-- The ROM files a set's rows may need beyond a Spectrum that boots, as the
-- test program names them in GLIMMERBOX_TEST_MATERIAL: a heading line, then
-- a line for each, its path in the test material ("roms/48.rom"), a tab,
-- and why the machines of the run lack it (nothing when they have it).
-- Without the original ROMs the machines boot on the free ones, whose text,
-- editor and menus differ, and have no add-on's ROM. A script run by hand,
-- without that variable, has all.
local material = os.getenv("GLIMMERBOX_TEST_MATERIAL")
local missing = {}
for line in (material or ""):gmatch("[^\n]+") do
  local file, why = line:match("^([^\t]+)\t(.*)$")
  if file then missing[file] = why end
end

-- True when the machines have the ROM file `file`; otherwise the rows `what`
-- are left out: a line names them and why, which the test program turns
-- into a skip that names them. Asking for a file the test program does not
-- name for this set is an error, so that no row quietly runs without it.
-- Why the machines lack `file` ("" when they have it, nil without the
-- variable); `level` is the caller to blame for a file not named.
local function lacking(file, level)
  if material == nil then return nil end
  local why = missing[file]
  if why == nil then error("the test program names no " .. file .. " for this set", level + 1) end
  return why
end

function H.has(file, what)
  local why = lacking(file, 2)
  if why == nil or why == "" then return true end
  print("left out: " .. what .. " (" .. why .. ")")
  return false
end

-- True when the machines have the ROM file `file`, as H.has, but where a
-- row checks what happens without it: nothing is left out.
function H.present(file)
  local why = lacking(file, 2)
  return why == nil or why == ""
end

-- True when a machine of the run can boot on the ROM file `file` (the
-- original or the free one); otherwise the rows `what` are left out as H.has
-- leaves them.
function H.boots(file, what)
  return H.has("boot " .. file, what)
end

-- Compares any two values by their text.
function H.eq(name, got, want)
  ktest.add(name, tostring(got), tostring(want))
end

-- Writes bytes to a file; returns its path.
function H.write(path, bytes)
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
  return path
end

function H.read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local bytes = f:read("a")
  f:close()
  return bytes
end

-- A scratch folder of this run (the current folder is the run's own).
function H.cwd()
  local pipe = io.popen("pwd")
  local folder = pipe:read("l")
  pipe:close()
  return folder
end

function H.scratch(name)
  local folder = H.cwd() .. "/" .. name
  os.execute("mkdir -p '" .. folder .. "'")
  return folder
end

-- A 48K header and its data as a TAP file: "abc", 3 bytes of code at 32768
-- (header type `kind`, 3 Bytes unless given).
function H.tap(kind)
  local function block(bytes)
    local x = 0
    for i = 1, #bytes do x = x ~ bytes:byte(i) end
    local body = bytes .. string.char(x)
    return string.pack("<I2", #body) .. body
  end
  local header = string.char(0, kind or 3) .. "abc       " .. string.pack("<I2I2I2", 3, 32768, 32768)
  return block(header) .. block(string.char(255, 1, 2, 3))
end

-- A 48K program tape named `name` of the lines {number, text}, each text
-- tokenised by the running machine.
function H.program_tap(name, lines)
  local function block(bytes)
    local x = 0
    for i = 1, #bytes do x = x ~ bytes:byte(i) end
    local body = bytes .. string.char(x)
    return string.pack("<I2", #body) .. body
  end
  local program = ""
  for _, l in ipairs(lines) do
    local _, code = glim.tokenise_into_basic(l[2])
    program = program .. string.pack(">I2", l[1]) .. string.pack("<I2", #code + 1) .. code .. "\r"
  end
  local header = string.char(0, 0) .. string.format("%-10s", name) .. string.pack("<I2I2I2", #program, 0x8000, #program)
  return block(header) .. block(string.char(255) .. program)
end

-- Lets the machine run (the script sleeping) until it pauses, at most
-- `tries` sleeps of 10 ms; whether it paused.
function H.run_until_paused(tries)
  glim.pause(false)
  local waited = 0
  while not glim.is_paused() and waited < tries do
    glim.sleep(0.01)
    waited = waited + 1
  end
  return glim.is_paused()
end

-- Lets the machine run until cond() holds, at most `tries` sleeps of 10 ms;
-- whether it held.
function H.run_until(cond, tries)
  glim.pause(false)
  local waited = 0
  while not cond() and waited < tries do
    glim.sleep(0.01)
    waited = waited + 1
  end
  return cond()
end

return H
