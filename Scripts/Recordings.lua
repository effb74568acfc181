-- Recordings: plays the input recordings (.rzx) of the archive to their end,
-- with the recording's creator and its progress on the screen. Without any
-- recording in the archive it hands over to the next package.
Script_Details = {
  name = "Recordings",
  author = "Glimmerbox",
  version = "1.0",
  description = "Plays the input recordings found in the archive",
}

function Script_Start()
  glim.BuildArchiveList()
  while true do
    -- The next recording of the archive's random order: the other files are
    -- passed over without being counted as shown, so the packages that show
    -- them still count right.
    local path = glim.SelectFileFromArchive(1, "ext:.rzx")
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
