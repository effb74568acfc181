/*
 * Hands command lines to the shared test support and builds the zip fixtures by running a Python
 * script from the source tree with python3.
 */
#include "FixtureTools.h"

#include "support/TestData.h"

namespace fixtures {

bool RunTool(const std::vector<std::string>& arguments, std::string& output) {
  return testsupport::RunTool(arguments, output);
}

bool MakeZipFixtures(const std::filesystem::path& folder) {
  const std::filesystem::path script = testsupport::SourceDir() / "tests" / "foundation" / "make_zip_fixtures.py";
  std::string output;
  return RunTool({"python3", script.string(), folder.string()}, output);
}

}  // namespace fixtures
