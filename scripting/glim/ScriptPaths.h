#pragma once
// File-name parts of path texts as scripts see them, by the Windows rules the
// stored names follow, as pure functions over UTF-8 (every byte they look for
// is ASCII, so multi-byte characters pass through untouched):
//  - '/' and '\' both separate;
//  - a root name is skipped first: a drive ("C:") or a network prefix
//    ("\\server", two separators and a name);
//  - the file name follows the last separator after the root name;
//  - inside the file name a ':' starts an alternate-stream suffix, which the
//    stem and the extension leave out;
//  - the extension runs from the last '.' to the end of the name (before the
//    suffix), dot included; a name whose only dot is its first character
//    (".profile"), "." and ".." have none.
#include <string>
#include <string_view>

namespace scriptpaths {

std::string_view FileName(std::string_view path);
std::string_view Stem(std::string_view path);
std::string_view Extension(std::string_view path);
// The path cut where its extension starts (a stream suffix goes too), then
// `extension`, with a '.' put in front when it is not empty and has none.
std::string ReplaceExtension(std::string_view path, std::string_view extension);

}  // namespace scriptpaths
