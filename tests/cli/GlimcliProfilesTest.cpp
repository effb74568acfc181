// The input profiles in the program database: the table profile and the
// three selection keys, shared with the graphical front end, reach the
// machine of a glimcli run, and a script's changes are stored at its end.
#include <gtest/gtest.h>
#include <sqlite3.h>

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
        row += (column == 0 ? "" : "|") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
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
    if (!sandbox_.HasROMs()) GTEST_SKIP() << "test material not found: roms/48.rom";
    // The first run makes the database.
    const RunResult first = sandbox_.Run({"--machine", "48k"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
  }
  std::filesystem::path Database() const { return sandbox_.DatabasePath(); }
  Sandbox sandbox_;
};

const std::vector<std::string> kDefaultSelection{"ControllerKeyProfile|Default", "ControllerP1Profile|Default",
                                                  "ControllerP2Profile|Default"};

// The first run stores the defaults, the profile selection among them, so the
// runs after it find every setting and warn about nothing.
TEST_F(GlimcliProfiles, RunsAfterTheFirstWarnAboutNothing) {
  EXPECT_EQ(Rows(Database(), kSelectionRows), kDefaultSelection);
  for (const int number : {2, 3}) {
    SCOPED_TRACE(number);
    const RunResult run = sandbox_.Run({"--machine", "48k"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "[CLI ] Creating ZX Spectrum 48k\n");
  }
}

// A database with settings but no selection keys (as every run before this
// one left it) gets them stored once, without a warning; --readonly leaves it
// as it is and does not warn either.
TEST_F(GlimcliProfiles, MissingSelectionKeysAreStoredOnceWithoutAWarning) {
  ASSERT_TRUE(Execute(Database(), "DELETE FROM guiconfig WHERE cfg_key LIKE 'Controller%Profile';"));
  const RunResult readOnly = sandbox_.Run({"--machine", "48k", "--readonly"});
  EXPECT_EQ(readOnly.status, 0);
  EXPECT_EQ(readOnly.err, "");
  EXPECT_TRUE(Rows(Database(), kSelectionRows).empty());
  for (const int number : {1, 2}) {
    SCOPED_TRACE(number);
    const RunResult run = sandbox_.Run({"--machine", "48k"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Rows(Database(), kSelectionRows), kDefaultSelection);
  }
}

// Two profiles as the front end stores them, the keyboard on the second one:
// its Kempston joystick is attached to the new machine, and the script sees
// both profiles and the selection.
TEST_F(GlimcliProfiles, StoredProfilesReachTheMachineAndTheScripts) {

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
  EXPECT_EQ(Rows(Database(), kSelectionRows), kDefaultSelection);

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

  // A changed selection is stored too.
  const RunResult selected =
      sandbox_.Run({"--machine", "48k", "--postscript", "glim.set_profile(glim.controller.controller_2, 'Racing')"});
  ASSERT_EQ(selected.status, 0) << selected.out << selected.err;
  EXPECT_EQ(Rows(Database(), kSelectionRows),
            (std::vector<std::string>{"ControllerKeyProfile|Default", "ControllerP1Profile|Default",
                                      "ControllerP2Profile|Racing"}));
}

}  // namespace
