#pragma once
// One valid script package of the Scripts folder: its file name, the details
// its Script_Details table gave, and whether the user selected it and whether
// the playlist leaves it out for the rest of the run.
#include <string>

struct ScriptPackage {
  std::string fileName;  // within the Scripts folder, UTF-8
  std::string name, author, version, description, webpage, email;
  bool selected = false;
  bool omitted = false;

  // "<name> <version> by <author>", with "(no name)", "(no version)" and
  // "Anonymous!" for what Script_Details leaves empty: the line the log and
  // the script-selection dialog show.
  std::string GetDetailsText() const;
};
