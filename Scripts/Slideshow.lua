-- Slideshow: programs from the archive one after another, each shown for a
-- while with its file name in the corner.
Script_Details = {
  name = "Slideshow",
  author = "Glimmerbox",
  version = "1.0",
  description = "Programs from the archive, each shown for a while with its name",
}

local kShowSeconds = 12

-- The last part of a path, whichever separator it uses.
local function LeafName(path)
  return path:match("([^/\\]+)$") or path
end

function Script_Start()
  local count = glim.BuildArchiveList()
  glim.Log("Slideshow: " .. math.tointeger(count) .. " files in the archive")
  while true do
    local path, shown = glim.SelectFileFromArchive()
    if path == nil then
      glim.NextScript(true)  -- an empty archive stays empty for the run
    end
    local status = glim.LoadSnapshot(path)
    glim.ClearAllText()
    if status == glim.status.ok then
      glim.Text(10, 10, LeafName(path), kShowSeconds, "white")
      glim.Text(10, 26, "shown for the " .. shown .. glim.GetNumberSuffix(shown) .. " time", kShowSeconds, "cyan")
      glim.Sleep(kShowSeconds)
    else
      glim.Log("Slideshow: " .. path .. ": " .. glim.ErrorText(status))
      glim.Sleep(0)
    end
  end
end
