#pragma once
// Running the outside programs that make or check fixtures (python3, sha1sum).
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

// Runs the program found on PATH with the arguments (no shell) and waits for
// it; `output` receives what it wrote to standard output. True on exit code 0.
bool RunTool(const std::vector<std::string>& arguments, std::string& output);

// Writes the zip archives of tests/foundation/make_zip_fixtures.py into the folder.
bool MakeZipFixtures(const std::filesystem::path& folder);

}  // namespace fixtures
