#pragma once
// The small creator manifest that the RZX and SZX writers embed: a flat list
// of named text values as one XML document.
#include <string>
#include <utility>
#include <vector>

namespace utils {

// The XML declaration, then "<root>", one "  <key>value</key>" line per pair in
// list order, then "</root>", each line ended by LF. Keys are written as given
// (callers pass valid element names); values are escaped (&, <, >, ") since a
// file or program name may reach them.
std::string RenderKeyValuesAsXML(const std::vector<std::pair<std::string, std::string>>& values,
                                 const std::string& root);

}  // namespace utils
