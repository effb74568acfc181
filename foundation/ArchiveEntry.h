#pragma once
// One file of the Rafflo archive catalogue as the lookups hand it to callers.
#include <string>

struct ArchiveEntry {
  std::string name;          // the file's full path, UTF-8
  std::string lastSelected;  // "YYYY-MM-DD HH:MM:SS" (UTC), empty until first handed out
  std::string dateAdded;     // filled only by the listing and the search
  int selections = 0;        // how often the file has been handed out
};
