-- Recordings: plays the input recordings (.rzx) of the archive to their end,
-- with the recording's creator and its progress on the screen. Without any
-- recording in the archive it hands over to the next package.
Script_Details = {
  name = "Recordings",
  author = "Glimmerbox",
  version = "1.0",
  description = "Plays the input recordings found in the archive",
}

local kLooksPerFrame = 50

-- The next recording of the archive's random order, or nil when a whole
-- round of the archive holds none. Looks at a few files per frame, so that a
-- large archive never holds the screen up.
local function NextRecording(count)
  for looked = 1, count do
    local path = glim.SelectFileFromArchive()
    if path == nil then return nil end
    if path:lower():match("%.rzx$") then return path end
    if looked % kLooksPerFrame == 0 then glim.Sleep(0) end
  end
  return nil
end

function Script_Start()
  local count = glim.BuildArchiveList()
  while true do
    local path = NextRecording(count)
    if path == nil then
      -- The archive is scanned once a run: without a recording now, there
      -- will be none later, so the package steps aside for the whole run.
      glim.Log("Recordings: no recording in the archive")
      glim.NextScript(true)
    end
    if glim.LoadSnapshot(path) == glim.status.ok then
      glim.ClearAllText()
      local creator = glim.GetSnapshotCreator()
      if creator ~= "" then glim.Text(10, 10, "Recorded with " .. creator, 6, "white") end
      while glim.IsPlayingSnapshot() do
        glim.Text(10, 26, string.format("%d%%", glim.GetSnapshotProgress()), 1, "green")
        glim.Sleep(1)
      end
    else
      glim.Sleep(0)
    end
  end
end
