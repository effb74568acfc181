#pragma once
// The text lines that describe the last file load (format versions, titles,
// decoder warnings), shown to the user after the load. The loading road
// empties it at the start of every load; loaders add to it.
#include <string>
#include <vector>

class LoadReport {
 public:
  // Appends a copy of the text while the report is enabled.
  void Add(const std::string& text) {
    if (enabled) lines.push_back(text);
  }

  std::vector<std::string> lines;
  bool enabled = true;
};
