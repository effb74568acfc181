-- Welcome: greets a fresh installation. It shows one of the programs of the
-- default archive in the Snapshots folder and puts a few lines of text over
-- it, each in its own colour.
Script_Details = {
  name = "Welcome",
  author = "Glimmerbox",
  version = "1.0",
  description = "A program of the default archive with a few words about the screensaver",
}

local kPrograms = { "colourbars.sna", "static.sna" }

function Script_Start()
  glim.SetBackgroundColour(0, 0, 48)
  local program = kPrograms[glim.Random(#kPrograms)]
  local status = glim.LoadSnapshot(glim.GetSnapshotsFolder() .. "/" .. program)
  if status ~= glim.status.ok then
    glim.Log("Welcome: " .. program .. ": " .. glim.ErrorText(status))
  end
  glim.Text(20, 40, "Welcome to Glimmerbox", 8, "white")
  glim.Sleep(2)
  glim.Text(20, 64, "Put programs in your archive folder,", 6, "cyan")
  glim.Text(20, 84, "and script packages in the Scripts folder.", 6, "#80FF80")
  glim.Sleep(6)
  glim.Text(20, 40, "Press any key to stop the screensaver.", 4, "yellow")
end
