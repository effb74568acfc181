// The input profiles in the program database: the table profile and the
// three selection keys, shared with the graphical front end, reach the
// machine of a glimcli run, and a script's changes are stored at its end;
// the keys a run does not find are warnings.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/GlimcliRunner.h"

namespace {

using clitest::RunResult;
using clitest::Sandbox;

using clitest::Contains;

// Runs SQL on the run's database; false when it fails.
bool Execute(const std::filesystem::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The rows of a query, columns joined by "|".
std::vector<std::string> Rows(const std::filesystem::path& database, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(select); ++column) {
        const unsigned char* text = sqlite3_column_text(select, column);
        if (column != 0) row += '|';
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

const std::string kProfileRows = "SELECT prf_profile_name, prf_ctrl_name, prf_emulated_joy, prf_keys FROM profile;";
const std::string kSelectionRows =
    "SELECT cfg_key, cfg_value FROM guiconfig WHERE cfg_key LIKE 'Controller%Profile' ORDER BY cfg_key;";

class GlimcliProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sandbox_.HasROMs()) GTEST_SKIP() << testsupport::NoSpectrumROMReason("48.rom");
    // The first run makes the database.
    first_ = sandbox_.Run({"--machine", "48k"});
    ASSERT_EQ(first_.status, 0) << first_.out << first_.err;
  }
  std::filesystem::path Database() const { return sandbox_.DatabasePath(); }
  Sandbox sandbox_;
  RunResult first_;
};

const std::string kWarning = "[CSBS] Couldn't query config key: ";

const std::vector<std::string> kDefaultSelection{"ControllerKeyProfile|Default", "ControllerP1Profile|Default",
                                                  "ControllerP2Profile|Default"};

// The first run finds no settings: each key it reads is a warning on
// standard error, the three input-profile selection keys among them, and
// nothing else is said of it. It stores the defaults but not the selection
// keys, which go with the profiles once these change: until then each run
// warns about those three alone (under --quiet and --readonly too) and
// leaves the settings as they are.
TEST_F(GlimcliProfiles, TheFirstRunWarnsAboutEveryKeyAndLaterRunsAboutTheSelectionKeys) {
  std::set<std::string> warned;
  std::istringstream lines(first_.err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.compare(0, kWarning.size(), kWarning), 0) << line;
    warned.insert(line.substr(std::min(line.size(), kWarning.size())));
  }
  const std::vector<std::string> stored = Rows(Database(), "SELECT cfg_key FROM guiconfig;");
  std::set<std::string> expected(stored.begin(), stored.end());
  expected.erase("ImportedFromGB1");  // written, never read
  expected.insert({"ControllerKeyProfile", "ControllerP1Profile", "ControllerP2Profile"});
  EXPECT_EQ(warned, expected);
  // The row the ZX80's and the ACE's flags share is read twice: 168 lines,
  // as the README says.
  EXPECT_EQ(std::count(first_.err.begin(), first_.err.end(), '\n'), 168);
  EXPECT_EQ(first_.out, "[CLI ] Creating ZX Spectrum 48k\n");
  EXPECT_TRUE(Rows(Database(), kSelectionRows).empty());

  const std::vector<std::string> settings = Rows(Database(), "SELECT * FROM guiconfig ORDER BY cfg_key;");
  const std::string later =
      kWarning + "ControllerKeyProfile\n" + kWarning + "ControllerP1Profile\n" + kWarning + "ControllerP2Profile\n";
  const struct {
    std::vector<std::string> arguments;
    const char* out;
  } runs[] = {
      {{"--machine", "48k"}, "[CLI ] Creating ZX Spectrum 48k\n"},
      {{"--machine", "48k", "--quiet"}, ""},
      {{"--machine", "48k", "--readonly"}, "[CLI ] Creating ZX Spectrum 48k\n"},
      {{"--machine", "48k"}, "[CLI ] Creating ZX Spectrum 48k\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.arguments.back());
    const RunResult result = sandbox_.Run(run.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, later);
    EXPECT_EQ(result.out, run.out);
    EXPECT_EQ(Rows(Database(), "SELECT * FROM guiconfig ORDER BY cfg_key;"), settings);
  }
}

// Two profiles as the front end stores them, the keyboard on the second one:
// its Kempston joystick is attached to the new machine, and the script sees
// both profiles and the selection.
TEST_F(GlimcliProfiles, StoredProfilesReachTheMachineAndTheScripts) {
  // Until the profiles are stored, each run says that their keys are missing.
  const RunResult before = sandbox_.Run({"--machine", "48k"});
  for (const char* key : {"ControllerKeyProfile", "ControllerP1Profile", "ControllerP2Profile"})
    EXPECT_TRUE(Contains(before.err, kWarning + key)) << before.out << before.err;

  ASSERT_TRUE(Execute(Database(),
                      "INSERT INTO profile VALUES ('Default', 'Glimmerbox Keyboard', 1, '2024-01-02T03:04:05Z',"
                      " 'Left:O,Right:P,Up:Q,Down:A,B1:M');"
                      "INSERT INTO profile VALUES ('Arcade', 'Glimmerbox Keyboard', 5, '2024-05-06T07:08:09Z',"
                      " 'Left:6,Right:7,Up:9,Down:8,B1:0');"
                      "INSERT INTO profile VALUES ('Arcade', 'USB Pad', 6, '2024-05-06T07:08:10Z', 'B1:Fire');"
                      "INSERT OR REPLACE INTO guiconfig VALUES ('ControllerKeyProfile', 'Arcade');"
                      "INSERT OR REPLACE INTO guiconfig VALUES ('ControllerP1Profile', 'Arcade');"
                      "INSERT OR REPLACE INTO guiconfig VALUES ('ControllerP2Profile', 'Default');"));
  const RunResult run = sandbox_.Run(
      {"--machine", "48k", "--state", "--postscript",
       "glim.dump_profiles() print('kempston', glim.is_peripheral_attached(glim.peripheral.kempston_joystick))"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(Contains(run.out + run.err, "Couldn't query config key: Controller")) << run.out << run.err;
  for (const char* line : {"[PRFM] Profile Name: Arcade\n", "[PRFM] Profile Name: Default\n",
                           "[PRFM]     Controller Name: USB Pad\n", "[PRFM]   Emulated Joystick: Kempston Interface\n",
                           "[PRFM]   Emulated Joystick: Fuller Joystick\n",
                           "[PRFM]                Keys: Left:6,Right:7,Up:9,Down:8,B1:0\n",
                           "[PRFM]          Created On: 2024-05-06T07:08:09Z\n",
                           "[PRFM]   Keyboard using profile \"Arcade\" on \"Glimmerbox Keyboard\"\n",
                           "[PRFM]   Controller 1 using profile \"Arcade\" on \"\"\n"})
    EXPECT_TRUE(Contains(run.out, line)) << line << run.out;
  EXPECT_TRUE(Contains(run.out, "[LUA ] kempston\ttrue\n")) << run.out;
  EXPECT_TRUE(Contains(run.out + run.err, "Kempston Joystick Interface")) << run.out;

  // Reading changed nothing, so the run stored nothing back.
  EXPECT_EQ(Rows(Database(), "SELECT prf_creation_date FROM profile WHERE prf_profile_name='Arcade' ORDER BY 1;"),
            (std::vector<std::string>{"2024-05-06T07:08:09Z", "2024-05-06T07:08:10Z"}));
}

// A script's change is stored when the run ends and read by the next run;
// under --readonly nothing is written.
TEST_F(GlimcliProfiles, AScriptsChangeIsStoredUnlessReadOnly) {
  const std::string change =
      "print('set', glim.set_profile_joystick(glim.controller.keyboard, glim.joystick.kempston))";
  const RunResult readOnly = sandbox_.Run({"--machine", "48k", "--readonly", "--postscript", change});
  ASSERT_EQ(readOnly.status, 0) << readOnly.out << readOnly.err;
  EXPECT_TRUE(Contains(readOnly.out, "[LUA ] set\t0\n")) << readOnly.out;
  EXPECT_TRUE(Rows(Database(), kProfileRows).empty());
  EXPECT_TRUE(Rows(Database(), kSelectionRows).empty());

  const RunResult changed = sandbox_.Run({"--machine", "48k", "--postscript", change});
  ASSERT_EQ(changed.status, 0) << changed.out << changed.err;
  EXPECT_EQ(Rows(Database(), kProfileRows),
            (std::vector<std::string>{"Default|Glimmerbox Keyboard|5|Left:O,Right:P,Up:Q,Down:A,B1:M"}));
  EXPECT_EQ(Rows(Database(), kSelectionRows), kDefaultSelection);

  // The next run's machine gets the joystick the stored profile plays.
  const RunResult next = sandbox_.Run(
      {"--machine", "48k", "--postscript",
       "print('kempston', glim.is_peripheral_attached(glim.peripheral.kempston_joystick))"});
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_TRUE(Contains(next.out, "[LUA ] kempston\ttrue\n")) << next.out;
  // It finds the selection keys stored with the profile and warns no more.
  EXPECT_FALSE(Contains(next.err, kWarning)) << next.err;

  // A changed selection is stored too.
  const RunResult selected =
      sandbox_.Run({"--machine", "48k", "--postscript", "glim.set_profile(glim.controller.controller_2, 'Racing')"});
  ASSERT_EQ(selected.status, 0) << selected.out << selected.err;
  EXPECT_EQ(Rows(Database(), kSelectionRows),
            (std::vector<std::string>{"ControllerKeyProfile|Default", "ControllerP1Profile|Default",
                                      "ControllerP2Profile|Racing"}));
}

}  // namespace
