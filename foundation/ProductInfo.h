#pragma once
// Who wrote a file: the product's name, version and source revision, written
// into creator fields, banners and loader programs, and the parsers that read
// the version back.
#include <string_view>

inline constexpr std::string_view ProductName = "Glimmerbox";
// major.minor.patch, decimal.
inline constexpr std::string_view ProductVersion = "2.0.0";
// The source revision of the build: "[" ten lower-case hex digits "]", the
// checkout's commit (ten zeros for a tree built outside a checkout).
extern const std::string_view ProductCommit;
// When that source was made: "YYYY-MM-DD HH:MM:SS" (UTC) from the commit or
// SOURCE_DATE_EPOCH, else "unknown". Never the time of the build, so that the
// same tree builds the same programs.
extern const std::string_view ProductBuildTime;

namespace utils {

// Major and minor of ProductVersion (both 0 when it has fewer than two parts).
// Split once per process; safe to call from several threads.
void GetProgramVersion(int& major, int& minor);

// Recognises a creator text written by this program: at least 16 characters,
// ProductName, one separator character, then "major.minor.patch". False for
// another program's text, a version with fewer than two dots, or numbers that
// do not read; the outputs are then unspecified.
bool ParseCreatorVersion(std::string_view creator, int& major, int& minor, int& patch);

}  // namespace utils
