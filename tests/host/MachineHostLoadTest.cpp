// The file-loading road: type by extension and archive member, the load
// report, the recent lists (also as rows of the database's recent table), the
// per-file defaults and the classes whose loaders this build lacks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "HostTestSupport.h"
#include "foundation/ConfigSerialiser.h"
#include "base/Status.h"
#include "foundation/DataSource.h"
#include "foundation/Database.h"
#include "foundation/SettingsStore.h"
#include "foundation/TextFormat.h"
#include "machine/Machine.h"
#include "peripherals/ProfileManager.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaState.h"
#include "foundation/SettingsGuard.h"
#include "tape/CassetteDeck.h"
#include "tests/foundation/DatabaseTestSupport.h"

namespace {

using hosttest::N;
using hosttest::ObserverLog;
using tapetest::Bytes;
using testsupport::WriteZip;


std::vector<std::string> Entries(const RecentList& list) {
  std::vector<std::string> entries;
  for (const std::filesystem::path& path : list.Entries()) entries.push_back(path.string());
  return entries;
}

class MachineHostLoadTest : public ::testing::Test {
 protected:
  MachineHostLoadTest() {
    hosttest::UseSpectrumROMs();
    SettingsStore& store = SettingsStore::Instance();
    for (RecentList* list : {&store.RecentSnapshots, &store.RecentTapes, &store.RecentScripts, &store.RecentPokes,
                             &store.RecentDisks, &store.RecentSources, &store.RecentScreenshots,
                             &store.RecentMicrodrives})
      list->Clear();
    savedCustoms_ = store.SnapCustoms;
    store.SnapCustoms.clear();
    store.TapeAutoLoad = false;
    store.TapeFlashLoad = false;
  }
  ~MachineHostLoadTest() override { SettingsStore::Instance().SnapCustoms = savedCustoms_; }

  std::filesystem::path Write(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path path = dir / name;
    testsupport::WriteAll(path, bytes);
    return path;
  }
  static Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  testsupport::TempDir dir;
  MachineHost host{nullptr};
  ObserverLog observer{host};

 private:
  std::vector<SnapCustomEntry> savedCustoms_;
};

TEST_F(MachineHostLoadTest, TapeLoadReportsRemembersAndNotifies) {
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path path = Write("game.tap", tapetest::BasicAndCodeTap());
  observer.notes.clear();

  EXPECT_EQ(host.LoadFile(path, true), Status::ok);
  EXPECT_TRUE(host.GetDeck().IsLoaded());
  EXPECT_EQ(host.GetDeck().GetBlocks().size(), 4u);
  EXPECT_EQ(host.GetLastFileClass(), FileClass::tape);
  EXPECT_EQ(host.GetLastLoadedPath(), path.string());
  ASSERT_FALSE(host.loadReport.lines.empty());
  EXPECT_EQ(host.loadReport.lines.front(), "Loading \"" + path.string() + "\"");
  EXPECT_EQ(Entries(SettingsStore::Instance().RecentTapes), std::vector<std::string>{path.string()});
  EXPECT_EQ(observer.ValuesOf(ObserverEvent::FileLoaded), std::vector<std::int32_t>{0});

  // Loading it again keeps one entry, at the front.
  const std::filesystem::path other = Write("other.tap", tapetest::BasicAndCodeTap());
  host.LoadFile(other, true);
  host.LoadFile(path, true);
  EXPECT_EQ(Entries(SettingsStore::Instance().RecentTapes), (std::vector<std::string>{path.string(), other.string()}));
}

TEST_F(MachineHostLoadTest, LoadAddsARowToTheRecentTableAndAFailedLoadLeavesIt) {
  SettingsStore& store = SettingsStore::Instance();
  Database database(store);
  database.Configure();
  ASSERT_TRUE(database.Open(dir / "Glimmerbox.sqlite"));
  const auto recentRows = [&] {
    EXPECT_TRUE(ConfigSerialiser(store, &database.connection).Write(ConfigSerialiser::kPartRecentLists));
    return dbtest::QueryRows(database.connection, "SELECT rec_type || ' ' || rec_filename FROM recent");
  };
  const std::vector<std::string> before = recentRows();

  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path good = Write("good.tap", tapetest::BasicAndCodeTap());
  ASSERT_EQ(host.LoadFile(good, true), Status::ok);
  std::vector<std::string> expected = before;
  expected.push_back("8 " + good.string());
  const std::vector<std::string> afterGood = recentRows();
  EXPECT_EQ(afterGood, expected);

  // A tape image that holds no block is the file's own fault: not remembered.
  const std::filesystem::path bad = Write("bad.tap", {});
  EXPECT_NE(host.LoadFile(bad, true), Status::ok);
  EXPECT_EQ(recentRows(), afterGood);
}

TEST_F(MachineHostLoadTest, FailuresOnTheRoadGiveTheirStatusAndTexts) {
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path text = Write("notes.txt", Text("hello"));
  EXPECT_EQ(host.LoadFile(text, true), Status::unsupported);
  EXPECT_EQ(hosttest::HostLines(log, 2), std::vector<std::string>{"[HOST] Not a supported file: " + text.string()});
  EXPECT_TRUE(SettingsStore::Instance().RecentScripts.Empty());
  EXPECT_TRUE(host.loadReport.lines.empty());

  log.lines.clear();
  observer.notes.clear();
  EXPECT_EQ(host.LoadFile("", true), Status::bad_param);
  EXPECT_TRUE(hosttest::HostLines(log, 2).empty());
  EXPECT_EQ(host.GetLastLoadedPath(), "");
  EXPECT_EQ(observer.notes, std::vector{N(ObserverEvent::FileLoaded, 2)});

  EXPECT_EQ(host.LoadDataSource(nullptr, false), Status::bad_param);
  auto memory = std::make_shared<DataSource>();
  memory->SetMemoryName("empty.tap");
  EXPECT_EQ(host.LoadDataSource(memory, false), Status::malformed);

  // A snapshot is read from its file, then refused by its reader (a ZXS file
  // without its RIFF header), whose reason comes before the host's line.
  const std::filesystem::path snapshot = Write("game.zxs", Bytes(100, 'x'));
  log.lines.clear();
  EXPECT_EQ(host.LoadFile(snapshot, true), Status::malformed);
  EXPECT_EQ(host.loadReport.lines,
            (std::vector<std::string>{"Loading \"" + snapshot.string() + "\"",
                                      "The file is missing the expected magic header RIFF: xxxx",
                                      "Unable to load " + snapshot.string() + " (Malformed)"}));
  EXPECT_EQ(hosttest::HostLines(log, 2),
            std::vector<std::string>{"[HOST] Unable to load " + snapshot.string() + " (Malformed)"});
  EXPECT_EQ(host.LoadFile(dir / "missing.z80", true), Status::not_found);
  // A Z80 file too short for its header fails in its reader.
  EXPECT_EQ(host.LoadFile(Write("short.z80", Bytes(29, 1)), true), Status::bad_size);
  EXPECT_TRUE(SettingsStore::Instance().RecentSnapshots.Empty());
}

// A folder takes the road by its name like any path: without a known
// extension it is no supported file, as a .zip it is an archive that cannot
// be opened, and with a known class its loader's read fails and the line
// gives that status's text. Only a script's error and an assembly count as
// done and are remembered; nothing hangs or throws.
TEST_F(MachineHostLoadTest, AFolderGoesByItsName) {
  SettingsStore& store = SettingsStore::Instance();
  struct Case {
    const char* name;
    Status status;
    std::string line;  // before the folder's path, after "[HOST] "; empty: "Unable to load"
    RecentList* remembered;
  };
  const Case cases[] = {
      {"games", Status::unsupported, "Not a supported file: ", nullptr},
      {"notes.txt", Status::unsupported, "Not a supported file: ", nullptr},
      {"g.zip", Status::error_opening_file, "Unable to open the .zip file ", nullptr},
      {"game.z80", Status::not_found, "", nullptr},
      {"game.sna", Status::not_found, "", nullptr},
      {"game.rzx", Status::not_found, "", nullptr},
      {"screen.scr", Status::not_found, "", nullptr},
      {"game.tap", Status::not_found, "", nullptr},
      {"game.tzx", Status::not_found, "", nullptr},
      {"sound.wav", Status::not_found, "", nullptr},
      {"prog.p", Status::not_found, "", nullptr},
      {"disk.dsk", Status::not_found, "", nullptr},
      {"cart.mdr", Status::not_found, "", nullptr},
      {"trainer.pok", Status::not_found, "", nullptr},
      {"script.lua", Status::script_error, "", &store.RecentScripts},
      {"prog.asm", Status::load_file_error, "", &store.RecentSources},
  };
  // A cartridge goes into an Interface 1, which needs its ROM to attach.
  testsupport::RowsLeftOut leftOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name).ends_with(".mdr") && leftOut.Without(c.name, "roms/if1-2.rom")) continue;
    host.CreateMachine(Model::spectrum_48k);
    const std::filesystem::path folder = dir / c.name;
    std::filesystem::create_directory(folder);
    log.lines.clear();
    EXPECT_EQ(host.LoadFile(folder, true), c.status);
    const std::string expected = c.line.empty() ? "Unable to load " + folder.string() + " (" +
                                                      utils::GetStatusText(c.status) + ")"
                                                : c.line + folder.string();
    const std::vector<std::string> lines = hosttest::HostLines(log, 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[HOST] " + expected);
    EXPECT_EQ(hosttest::HostLines(log, 1), std::vector<std::string>{});
    for (RecentList* list : {&store.RecentSnapshots, &store.RecentTapes, &store.RecentScripts, &store.RecentPokes,
                             &store.RecentDisks, &store.RecentSources, &store.RecentScreenshots,
                             &store.RecentMicrodrives}) {
      EXPECT_EQ(Entries(*list), list == c.remembered ? std::vector<std::string>{folder.string()}
                                                     : std::vector<std::string>{});
      list->Clear();
    }
  }
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

// (A POK file and a cartridge have loaders; their bytes here are no trainer
// file and no cartridge image.)
TEST_F(MachineHostLoadTest, ClassesWithoutALoaderEndUnsupportedAndStopTheTape) {
  struct Case {
    const char* name;
    Status withMachine;
  };
  const Case cases[] = {{"cart.mdr", Status::malformed},
                        {"trainer.pok", Status::malformed}, {"screen.scr", Status::bad_size}};
  // A cartridge goes into an Interface 1, which needs its ROM to attach.
  testsupport::RowsLeftOut leftOut;
  for (const Case& c : cases) {
    if (std::string_view(c.name).ends_with(".mdr") && leftOut.Without(c.name, "roms/if1-2.rom")) continue;
    host.CreateMachine(Model::spectrum_48k);
    ASSERT_EQ(host.LoadFile(Write("game.tap", tapetest::BasicAndCodeTap()), false), Status::ok);
    host.GetDeck().Play();
    ASSERT_TRUE(host.GetDeck().IsActive());
    Machine* machine = host.GetMachine();
    EXPECT_EQ(host.LoadFile(Write(c.name, Bytes(64, 1)), true), c.withMachine) << c.name;
    EXPECT_FALSE(host.GetDeck().IsActive()) << c.name;
    EXPECT_EQ(host.GetMachine(), machine) << c.name;  // left as it was
  }
  host.DestroyMachine();
  EXPECT_EQ(host.LoadFile(Write("cart.mdr", Bytes(64, 1)), false), Status::no_machine);

  // An assembly counts as done whatever its result: it is remembered.
  const std::filesystem::path source = Write("prog.asm", Text(" frob\n"));
  EXPECT_NE(host.LoadFile(source, true), Status::ok);
  EXPECT_EQ(Entries(SettingsStore::Instance().RecentSources), std::vector<std::string>{source.string()});
  GLIM_SKIP_ROWS_LEFT_OUT(leftOut);
}

TEST_F(MachineHostLoadTest, ArchiveMembersArePickedByTypeAndSize) {
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path archive = dir / "set.zip";
  ASSERT_TRUE(WriteZip(archive, {{"readme.txt", Text("read me")}, {"games/game.tap", tapetest::BasicAndCodeTap()}}));
  EXPECT_EQ(host.LoadFile(archive, true), Status::ok);
  EXPECT_EQ(host.GetDeck().GetBlocks().size(), 4u);
  const std::string member = archive.string() + ":games/game.tap";
  EXPECT_EQ(host.GetLastLoadedPath(), member);
  EXPECT_EQ(Entries(SettingsStore::Instance().RecentTapes), std::vector<std::string>{member});

  // Named directly, the member loads without a walk.
  host.GetDeck().Eject();
  EXPECT_EQ(host.LoadFile(member, false), Status::ok);
  EXPECT_EQ(host.GetDeck().GetBlocks().size(), 4u);

  // A member over 33,554,432 bytes does not count: an archive with no other
  // is one without a supported file, and the log says why.
  const std::filesystem::path big = dir / "big.zip";
  ASSERT_TRUE(WriteZip(big, {{"notes.txt", Text("x")}, {"huge.tap", Bytes(33'554'433, 0)}}));
  log.lines.clear();
  EXPECT_EQ(host.LoadFile(big, true), Status::unsupported);
  EXPECT_EQ(hosttest::HostLines(log, 2),
            std::vector<std::string>{"[HOST] No supported file found within .zip file: " + big.string()});
  EXPECT_EQ(hosttest::HostLines(log, 1),
            std::vector<std::string>{"[HOST] The file huge.tap within .zip file " + big.string() +
                                     " is too large: 33554433 bytes, the limit is 33554432 bytes"});

  // An archive that cannot be opened: the error line ends at its path. What
  // is there but cannot be read as a file (a pipe is never opened: it would
  // wait for a writer) is named in a warning before it.
  const std::filesystem::path pipe = dir / "pipe.zip";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Unopened {
    std::filesystem::path path;
    std::vector<std::string> warnings;
  };
  const Unopened unopened[] = {
      {Write("broken.zip", Text("not a zip")), {}},
      {dir / "missing.zip", {}},
      {pipe, {"[HOST] Cannot read the .zip file " + pipe.string() + " (is not a regular file)"}},
  };
  for (const Unopened& c : unopened) {
    SCOPED_TRACE(c.path);
    log.lines.clear();
    EXPECT_EQ(host.LoadFile(c.path, true), Status::error_opening_file);
    EXPECT_EQ(hosttest::HostLines(log, 2),
              std::vector<std::string>{"[HOST] Unable to open the .zip file " + c.path.string()});
    EXPECT_EQ(hosttest::HostLines(log, 1), c.warnings);
  }
}

TEST_F(MachineHostLoadTest, PerFileDefaultsAttachPeripheralsAndSelectProfiles) {
  host.CreateMachine(Model::spectrum_48k);
  const Bytes tape = tapetest::BasicAndCodeTap();
  const std::string sha1 = utils::SHA1ToHex(memview(tape));
  SnapCustomEntry entry;
  entry.uuid = sha1;
  entry.peripherals = 1u << static_cast<std::uint32_t>(PeripheralType::fuller_box);
  SettingsStore::Instance().SnapCustoms = {entry};

  ASSERT_EQ(host.LoadFile(Write("custom.tap", tape), false), Status::ok);
  EXPECT_EQ(host.GetMachine()->GetAttachedMask(), entry.peripherals);
  const std::string line = "Adding peripherals ($00000004) for file with SHA-1 of " + sha1;
  EXPECT_EQ(std::count(host.loadReport.lines.begin(), host.loadReport.lines.end(), line), 1);

  // A profile alone adds only its line; the SHA-1 cached in the source is
  // used as it stands.
  entry.uuid = "cached";
  entry.peripherals = 0;
  entry.profile = std::string(ProfileManager::kDefaultProfileName);
  SettingsStore::Instance().SnapCustoms = {entry};
  auto source = std::make_shared<DataSource>();
  source->sha1 = "cached";
  host.loadReport.lines.clear();
  host.ApplyPerFileDefaults(source);
  EXPECT_EQ(host.loadReport.lines,
            std::vector<std::string>{"Adding customised controller profile " + entry.profile});

  // Without a machine the peripherals are reported as not added.
  entry.peripherals = 8;
  entry.profile.clear();
  SettingsStore::Instance().SnapCustoms = {entry};
  host.DestroyMachine();
  log.lines.clear();
  host.ApplyPerFileDefaults(source);
  EXPECT_EQ(hosttest::HostLines(log, 1), std::vector<std::string>{"[HOST] No peripherals added (No machine available)"});
}

TEST_F(MachineHostLoadTest, ScriptFilesRunAndAreRememberedEvenWhenTheyFail) {
  const std::filesystem::path good = Write("good.lua", Text("script_loaded = 42"));
  EXPECT_EQ(host.LoadFile(good, true), Status::ok);
  EXPECT_EQ(host.CurrentScriptPath(), good);
  EXPECT_EQ(host.RunScriptText("assert(script_loaded == 42)"), 0);

  // A failed script still counts as loaded: remembered, and its defaults
  // (found by the SHA-1 of the file's bytes, which the script loader did not
  // read) are applied.
  const Bytes badText = Text("this is not lua");
  SnapCustomEntry entry;
  entry.uuid = utils::SHA1ToHex(memview(badText));
  entry.profile = std::string(ProfileManager::kDefaultProfileName);
  SettingsStore::Instance().SnapCustoms = {entry};
  const std::filesystem::path bad = Write("bad.lua", badText);
  EXPECT_EQ(host.LoadFile(bad, true), Status::script_error);
  EXPECT_EQ(Entries(SettingsStore::Instance().RecentScripts), (std::vector<std::string>{bad.string(), good.string()}));
  EXPECT_EQ(host.loadReport.lines.back(), "Adding customised controller profile " + entry.profile);
}

TEST_F(MachineHostLoadTest, ScriptsResumeOnTicksAndReportErrors) {
  const std::filesystem::path script = Write("steps.lua", Text("steps = 1\ncoroutine.yield()\nsteps = 2\n"
                                                                "coroutine.yield()\nerror('stopped here')\n"));
  ASSERT_EQ(host.LoadFile(script, false), Status::ok);
  host.Update(0);
  EXPECT_EQ(host.RunScriptText("assert(steps == 2)"), 0);
  host.GetLua().sleeping = true;
  host.GetLua().wakeUpTime = 100;
  host.Update(50);  // still asleep
  UserMessage message;
  EXPECT_FALSE(host.PopMessageForUser(message));
  host.Update(100);
  ASSERT_TRUE(host.PopMessageForUser(message));
  EXPECT_EQ(message.style, MessageStyle::error);
  EXPECT_NE(message.text.find("stopped here"), std::string::npos) << message.text;
}

// A script that the user stops (the Lua state's stop check says so), in its
// first slice, in a later one or as a snippet, has not failed: the load is
// done, the snippet ran, and nothing reports a script error or a failed
// load. The same scripts failing on their own are reported.
bool stopAsked = false;

int AskStop(lua_State*) {
  stopAsked = true;
  return 0;
}

TEST_F(MachineHostLoadTest, AScriptTheUserStopsHasNotFailed) {
  const struct {
    const char* name;
    const char* code;
    bool stops;
  } cases[] = {
      {"stopped in its first slice", "ask_stop() while true do end", true},
      {"stopped in a later slice", "coroutine.yield() ask_stop() while true do end", true},
      {"failing in its first slice", "error('not a stop', 0)", false},
      {"failing in a later slice", "coroutine.yield() error('not a stop', 0)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stopAsked = false;
    MachineHost fresh{nullptr};
    fresh.GetLua().State()->SetStopCheck([] { return stopAsked; });
    lua_register(fresh.GetLua().State()->Main(), "ask_stop", AskStop);
    log.lines.clear();
    const bool laterSlice = std::string(c.code).rfind("coroutine.yield()", 0) == 0;
    const std::filesystem::path script = Write("script.lua", Text(c.code));
    EXPECT_EQ(fresh.LoadFile(script, false), c.stops || laterSlice ? Status::ok : Status::script_error);
    fresh.Update(0);
    std::vector<std::string> errors;
    for (const auto& line : log.lines)
      if (line.level == 2) errors.push_back(line.text);
    std::vector<std::string> messages;
    for (UserMessage message; fresh.PopMessageForUser(message);) messages.push_back(message.text);
    if (c.stops) {
      EXPECT_EQ(errors, std::vector<std::string>{});
      EXPECT_EQ(messages, std::vector<std::string>{});
    } else if (laterSlice) {
      EXPECT_EQ(errors, std::vector<std::string>{});
      EXPECT_EQ(messages, std::vector<std::string>{"not a stop"});
    } else {
      EXPECT_EQ(errors, (std::vector<std::string>{"[LUAI] error while loading script: not a stop",
                                                  "[HOST] Unable to load " + script.string() + " (Script error)"}));
    }

    // The same code as a snippet.
    stopAsked = false;
    SettingsStore::Instance().Snippets[4].code = std::string(c.code).substr(laterSlice ? 18 : 0);
    log.lines.clear();
    EXPECT_EQ(fresh.RunSnippet(4), c.stops ? Status::ok : Status::script_error);
    messages.clear();
    for (UserMessage message; fresh.PopMessageForUser(message);) messages.push_back(message.text);
    EXPECT_EQ(messages, c.stops ? std::vector<std::string>{}
                                : std::vector<std::string>{"Error while executing snippet: not a stop"});
    EXPECT_EQ(log.lines.size(), c.stops ? 0u : 1u);
  }
}

}  // namespace

namespace {

// The value of a global of the host's Lua state as text; empty when it is no string.
std::string GlobalText(MachineHost& host, const char* name) {
  lua_State* L = host.GetLua().State()->Main();
  lua_getglobal(L, name);
  const char* text = lua_tostring(L, -1);
  std::string value = text ? text : "";
  lua_pop(L, 1);
  return value;
}

}  // namespace

// A script inside an archive runs from its member's bytes: its display name
// ("set.zip:run.lua") names no file that could be opened.
TEST_F(MachineHostLoadTest, ScriptInAnArchiveRunsFromItsMember) {
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path archive = dir / "scripts.zip";
  ASSERT_TRUE(WriteZip(archive, {{"notes.txt", Text("x")}, {"sub/run.lua", Text("zipped = 'from the member'")}}));
  for (const std::filesystem::path& path : {archive, std::filesystem::path(archive.string() + ":sub/run.lua")}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(host.LoadFile(path, false), Status::ok);
    EXPECT_EQ(GlobalText(host, "zipped"), "from the member");
    EXPECT_EQ(host.CurrentScriptPath(), archive);
    lua_State* L = host.GetLua().State()->Main();
    lua_pushnil(L);
    lua_setglobal(L, "zipped");
  }
  // A member whose text does not compile fails as a script error naming the
  // archive and the member, however long the folder's path.
  const std::filesystem::path broken = dir / "broken.zip";
  ASSERT_TRUE(WriteZip(broken, {{"bad.lua", Text("this is not lua")}}));
  EXPECT_EQ(host.LoadFile(broken, false), Status::script_error);
  EXPECT_NE(host.GetLua().State()->ErrorText().find("/broken.zip:bad.lua:1: syntax error"), std::string::npos)
      << host.GetLua().State()->ErrorText();
}
