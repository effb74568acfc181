/*
 * Builds the document by appending to one string; only the values go through the escaping helper,
 * while root and keys are appended raw.
 */
#include "foundation/KeyValueXML.h"

#include <string_view>

namespace {

constexpr std::string_view kHeader = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// One pass over the input, so the ampersand of an inserted entity is never escaped again; bytes
// outside the four cases, UTF-8 sequences included, pass unchanged.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

namespace utils {

std::string RenderKeyValuesAsXML(const std::vector<std::pair<std::string, std::string>>& values,
                                 const std::string& root) {
  std::string out;
  out.append(kHeader).append("\n<").append(root).append(">\n");
  for (const auto& [key, value] : values) {
    out.append("  <").append(key).append(">");
    AppendEscaped(out, value);
    out.append("</").append(key).append(">\n");
  }
  out.append("</").append(root).append(">\n");
  return out;
}

}  // namespace utils
