#include "platform/RegistryStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/InterruptSignal.h"
#include "platform/RegistryKey.h"
#include "support/TestData.h"
#include "support/WaitingWriter.h"

namespace {

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using platform::RegistryKey;
using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryValue;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

constexpr const char* kKey = "Software\\Brackle Software\\Glimmerbox 2";

void WriteText(const std::filesystem::path& path, const std::string& text) {
  testsupport::WriteAll(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::filesystem::path& path) {
  const auto bytes = testsupport::ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(RegistryStore, ValuesOfEveryTypeRoundTripThroughTheFile) {
  testsupport::TempDir dir;
  const std::vector<std::pair<std::string, RegistryValue>> values{
      {"Base Folder", "/opt/glimmer box"s},
      {"Quoted", "say \"hi\" \\ back\\"s},
      {"Odd bytes", " line\nbreak\ttab \x7f \xC2\xA3 "s},  // blanks at the ends stay
      {"Empty", ""s},
      {"Zero", std::uint32_t{0}},
      {"Max", std::uint32_t{0xFFFFFFFF}},
      {"Blob", Bytes{0x00, 0x01, 0x7F, 0xFF}},
      {"No bytes", Bytes{}},
      {"semi;colon # hash", "x"s},
  };
  RegistryStore store;
  for (const auto& [name, value] : values) {
    ASSERT_TRUE(store.Set(RegistryRoot::local_machine, kKey, name, value)) << name;
  }
  // The same path under the other root is another key.
  ASSERT_TRUE(store.Set(RegistryRoot::current_user, kKey, "Base Folder", "/home/me"s));
  const auto file = dir / "sub" / "registry.ini";
  ASSERT_EQ(store.Save(file), Status::ok);
  EXPECT_EQ(FolderNames(dir / "sub"), std::vector<std::string>{"registry.ini"});  // no temporary file left

  RegistryStore loaded;
  ASSERT_EQ(loaded.Load(file), Status::ok) << ReadText(file);
  for (const auto& [name, value] : values) {
    const RegistryValue* found = loaded.Find(RegistryRoot::local_machine, kKey, name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_TRUE(*found == value) << name << "\n" << ReadText(file);
  }
  const RegistryValue* user = loaded.Find(RegistryRoot::current_user, kKey, "Base Folder");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(std::get<std::string>(*user), "/home/me");
}

TEST(RegistryStore, ReadsAHandWrittenFileIgnoringCaseOfNames) {
  testsupport::TempDir dir;
  WriteText(dir / "registry.ini",
            "; seeded by hand\n"
            "[HKLM\\Software\\Brackle Software\\Glimmerbox 2]\n"
            "Base Folder = \"/opt/glimmerbox\"\n"
            "Width=dword:320\n"
            "Layout=hex:1,0a,FF\n"
            "\n"
            "[hkcu\\Software\\Other]\n"
            "Name=\"x\\x41\"\n");
  RegistryStore store;
  ASSERT_EQ(store.Load(dir / "registry.ini"), Status::ok);
  const auto* base = store.Find(RegistryRoot::local_machine, "SOFTWARE\\brackle software\\GLIMMERBOX 2",
                                "base folder");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(std::get<std::string>(*base), "/opt/glimmerbox");
  EXPECT_EQ(std::get<std::uint32_t>(*store.Find(RegistryRoot::local_machine, kKey, "Width")), 0x320u);
  EXPECT_EQ(std::get<Bytes>(*store.Find(RegistryRoot::local_machine, kKey, "Layout")),
            (Bytes{0x01, 0x0A, 0xFF}));
  EXPECT_EQ(std::get<std::string>(*store.Find(RegistryRoot::current_user, "Software\\Other", "Name")), "xA");
  EXPECT_FALSE(store.HasKey(RegistryRoot::current_user, kKey));
  EXPECT_EQ(store.Find(RegistryRoot::local_machine, kKey, "Missing"), nullptr);
}

TEST(RegistryStore, MalformedFilesAreRejectedWhole) {
  // Each file starts with a good key, which must not survive the bad line.
  const std::string good = "[HKLM\\Key]\nA=\"ok\"\n";
  const std::string cases[] = {
      "Name=\"outside any key\"\n" + good,
      good + "[HKXX\\Other]\nA=\"x\"\n",  // unknown root
      good + "[HKLM\\]\nA=\"x\"\n",       // no key path
      good + "B=unquoted\n",
      good + "B=\"open\n",
      good + "B=\"in\"side\"\n",
      good + "B=\"\\q\"\n",                // unknown escape
      good + "B=\"\\x4\"\n",               // short escape
      good + "B=dword:123456789\n",         // more than 32 bits
      good + "B=dword:\n",
      good + "B=dword:-1\n",
      good + "B=hex:01,\n",
      good + "B=hex:100\n",
      good + "B=hex:zz\n",
      good + "a=\"y\"\n",                    // the same name twice
      good + "[hklm\\KEY]\nB=\"y\"\n",      // the same key twice
      good + "no equals sign\n",
  };
  testsupport::TempDir dir;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    WriteText(dir / "bad.ini", text);
    RegistryStore store;
    EXPECT_EQ(store.Load(dir / "bad.ini"), Status::malformed);
    EXPECT_FALSE(store.HasKey(RegistryRoot::local_machine, "Key"));
  }
}

TEST(RegistryStore, MissingFileIsAnEmptyStore) {
  testsupport::TempDir dir;
  RegistryStore store;
  ASSERT_TRUE(store.Set(RegistryRoot::local_machine, "Key", "A", "x"s));
  EXPECT_EQ(store.Load(dir / "absent.ini"), Status::ok);
  EXPECT_FALSE(store.HasKey(RegistryRoot::local_machine, "Key"));
  EXPECT_EQ(store.Load(dir.Path()), Status::error_opening_file);  // a folder, not a file
}

// A pipe is refused as a folder is, and never opened: the open would wait for
// ever for a writer, or let in one that waits, which then dies of SIGPIPE.
TEST(RegistryStore, APipeIsRefusedWithoutBeingOpened) {
  testsupport::TempDir dir;
  testsupport::WaitingWriter writer(dir / "registry.ini");
  ASSERT_TRUE(writer.Ready());
  RegistryStore store;
  EXPECT_EQ(store.Load(dir / "registry.ini"), Status::error_opening_file);
  EXPECT_FALSE(writer.WasOpened()) << "the pipe was opened";
  std::string end;
  EXPECT_EQ(writer.Collect(end), "hi\n");
  EXPECT_EQ(end, "exit 0");
}

TEST(RegistryStore, NamesTheFileCannotHoldAreRefused) {
  RegistryStore store;
  const struct {
    const char* key;
    const char* name;
  } cases[] = {
      {"Key", ""},          {"Key", " lead"},      {"Key", "trail "}, {"Key", "a=b"},
      {"Key", "new\nline"}, {"Key", "[section"},   {"Key", ";note"},  {"", "A"},
      {"Key]", "A"},        {"Key\tTab", "A"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(store.Set(RegistryRoot::local_machine, c.key, c.name, "x"s)) << c.key << "/" << c.name;
    EXPECT_FALSE(store.HasKey(RegistryRoot::local_machine, c.key)) << c.key;
  }
}

TEST(RegistryStore, SetReplacesAndRemoveDropsEmptyKeys) {
  RegistryStore store;
  ASSERT_TRUE(store.Set(RegistryRoot::local_machine, kKey, "Width", std::uint32_t{1}));
  ASSERT_TRUE(store.Set(RegistryRoot::local_machine, kKey, "WIDTH", "wide"s));
  EXPECT_EQ(std::get<std::string>(*store.Find(RegistryRoot::local_machine, kKey, "width")), "wide");
  ASSERT_TRUE(store.Set(RegistryRoot::local_machine, kKey, "Height", std::uint32_t{2}));

  EXPECT_TRUE(store.Remove(RegistryRoot::local_machine, kKey, "width"));
  EXPECT_FALSE(store.Remove(RegistryRoot::local_machine, kKey, "width"));
  EXPECT_TRUE(store.HasKey(RegistryRoot::local_machine, kKey));
  EXPECT_TRUE(store.Remove(RegistryRoot::local_machine, kKey, "Height"));
  EXPECT_FALSE(store.HasKey(RegistryRoot::local_machine, kKey));
}

TEST(RegistryStore, FailedSaveLeavesNoTrace) {
  testsupport::TempDir dir;
  WriteText(dir / "plain", "a file, not a folder");
  RegistryStore store;
  ASSERT_TRUE(store.Set(RegistryRoot::local_machine, "Key", "A", "x"s));
  EXPECT_EQ(store.Save(dir / "plain" / "registry.ini"), Status::error_saving_file);

  // A folder in the target's place: the rename fails and the temporary goes.
  std::filesystem::create_directory(dir / "occupied");
  std::filesystem::create_directory(dir / "occupied" / "inside");
  EXPECT_EQ(store.Save(dir / "occupied"), Status::error_saving_file);
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"occupied", "plain"}));  // no temporary file left
}

// The section lines of a file's text, in order.
std::vector<std::string> SectionLines(const std::string& text) {
  std::vector<std::string> sections;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with('[')) sections.push_back(line);
  return sections;
}

// Thousands of keys, and a key of thousands of values: names still compare
// ignoring ASCII case however far apart they are, a key or a name twice
// still rejects the file, and the keys keep the file's order, new keys
// coming last, across changes and a save.
TEST(RegistryStore, ManyKeysKeepTheirCaseRulesAndTheirOrder) {
  constexpr int kKeys = 3000;
  std::string text;
  for (int i = 0; i < kKeys; ++i) {
    std::ostringstream value;
    value << std::hex << i;
    text += "[HKCU\\Key" + std::to_string(i) + (i % 2 ? "\\Odd" : "\\even") + "]\nV=dword:" + value.str() + "\n";
    if (i == kKeys / 2)
      for (int j = 0; j < kKeys; ++j) text += "Name" + std::to_string(j) + "=\"" + std::to_string(j) + "\"\n";
  }
  const auto path = [](int i) { return "KEY" + std::to_string(i) + (i % 2 ? "\\odd" : "\\EVEN"); };
  testsupport::TempDir dir;
  WriteText(dir / "many.ini", text);
  RegistryStore store;
  ASSERT_EQ(store.Load(dir / "many.ini"), Status::ok);
  for (int i = 0; i < kKeys; ++i) {
    const RegistryValue* value = store.Find(RegistryRoot::current_user, path(i), "v");
    ASSERT_NE(value, nullptr) << i;
    EXPECT_EQ(std::get<std::uint32_t>(*value), static_cast<std::uint32_t>(i));
  }
  EXPECT_FALSE(store.HasKey(RegistryRoot::local_machine, path(0)));
  const RegistryValue* last = store.Find(RegistryRoot::current_user, path(kKeys / 2), "NAME" + std::to_string(kKeys - 1));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::get<std::string>(*last), std::to_string(kKeys - 1));

  // A value set in a known key in another case joins that key; a new key
  // comes last; a key that loses its last value goes, and the keys after it
  // are still found.
  ASSERT_TRUE(store.Set(RegistryRoot::current_user, path(kKeys - 1), "W", std::uint32_t{1}));
  ASSERT_TRUE(store.Set(RegistryRoot::current_user, "Added", "V", std::uint32_t{2}));
  ASSERT_TRUE(store.Remove(RegistryRoot::current_user, path(10), "V"));
  EXPECT_FALSE(store.HasKey(RegistryRoot::current_user, path(10)));
  for (int i = 11; i < kKeys; ++i) ASSERT_TRUE(store.HasKey(RegistryRoot::current_user, path(i))) << i;
  ASSERT_TRUE(store.Set(RegistryRoot::current_user, path(11), "V", std::uint32_t{11}));
  ASSERT_EQ(store.Save(dir / "saved.ini"), Status::ok);
  std::vector<std::string> expected = SectionLines(text);
  expected.erase(expected.begin() + 10);
  expected.push_back("[HKCU\\Added]");
  EXPECT_EQ(SectionLines(ReadText(dir / "saved.ini")), expected);
  RegistryStore reloaded;
  ASSERT_EQ(reloaded.Load(dir / "saved.ini"), Status::ok);
  EXPECT_EQ(std::get<std::uint32_t>(*reloaded.Find(RegistryRoot::current_user, path(kKeys - 1), "w")), 1u);

  // The same key, or the same name in one key, in another case and far
  // from the first: the file is rejected whole, as a short one is.
  for (const char* extra : {"[hkcu\\key0\\EVEN]\nX=dword:1\n", "[HKCU\\Other]\nV=dword:1\nv=dword:2\n"}) {
    WriteText(dir / "twice.ini", text + extra);
    EXPECT_EQ(store.Load(dir / "twice.ini"), Status::malformed) << extra;
    EXPECT_FALSE(store.HasKey(RegistryRoot::current_user, path(0)));
  }
  std::string names = text + "[HKCU\\Names]\n";
  for (int j = 0; j < kKeys; ++j) names += "N" + std::to_string(j) + "=dword:1\n";
  WriteText(dir / "names.ini", names + "n0=dword:2\n");
  EXPECT_EQ(store.Load(dir / "names.ini"), Status::malformed);
}

// A load looks now and then at whether to stop: at whichever look it is
// told to, it gives up with cancelled and leaves the store empty.
TEST(RegistryStore, ALoadStopsAtWhicheverLookItIsToldTo) {
  testsupport::TempDir dir;
  testsupport::WriteRegistryOfManyKeys(dir / "many.ini", 10000);
  int looks = 0;
  RegistryStore store;
  ASSERT_EQ(store.Load(dir / "many.ini", [&looks] { return ++looks, false; }), Status::ok);
  // The reading of the file, the reading of its lines, the taking of its keys.
  ASSERT_GE(looks, 3);
  for (int stopAt = 1; stopAt <= looks; ++stopAt) {
    SCOPED_TRACE(stopAt);
    ASSERT_TRUE(store.Set(RegistryRoot::local_machine, "Before", "A", "x"s));
    int look = 0;
    EXPECT_EQ(store.Load(dir / "many.ini", [&] { return ++look == stopAt; }), Status::cancelled);
    EXPECT_FALSE(store.HasKey(RegistryRoot::current_user, "K1"));
    EXPECT_FALSE(store.HasKey(RegistryRoot::current_user, "K10000"));
    EXPECT_FALSE(store.HasKey(RegistryRoot::local_machine, "Before"));
  }
}

// Once the program is asked to end (Ctrl-C, SIGTERM, SIGHUP), a load of the
// registry file gives up rather than keeping the program's start waiting,
// and a key opened then is not open. In a process of its own: the request
// to end lasts as long as the process.
TEST(RegistryStore, ALoadGivesUpOnceTheProgramIsAskedToEnd) {
  testsupport::TempDir dir;
  testsupport::WriteRegistryOfManyKeys(dir / "many.ini", 10000);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::CatchInterruptSignals("registry");
    RegistryStore store;
    if (store.Load(dir / "many.ini") != Status::ok || !store.HasKey(RegistryRoot::current_user, "K10000")) _exit(1);
    raise(SIGTERM);
    if (store.Load(dir / "many.ini") != Status::cancelled || store.HasKey(RegistryRoot::current_user, "K1")) _exit(2);
    if (RegistryKey(dir / "many.ini", RegistryRoot::current_user, "K1").state() != RegistryKey::State::failed) _exit(3);
    _exit(0);
  }
  int state = 0;
  ASSERT_EQ(waitpid(child, &state, 0), child);
  ASSERT_TRUE(WIFEXITED(state));
  EXPECT_EQ(WEXITSTATUS(state), 0);
}

TEST(RegistryKey, ReadsStringsFromTheFileNamedByTheEnvironment) {
  testsupport::TempDir dir;
  RegistryStore store;
  ASSERT_TRUE(store.Set(RegistryRoot::local_machine, kKey, "Base Folder", "/opt/a\0/opt/b"s));
  ASSERT_TRUE(store.Set(RegistryRoot::local_machine, kKey, "Number", std::uint32_t{5}));
  ASSERT_EQ(store.Save(dir / "registry.ini"), Status::ok);
  setenv("GLIMMERBOX_REGISTRY_FILE", (dir / "registry.ini").c_str(), 1);
  EXPECT_EQ(RegistryStore::DefaultPath(), dir / "registry.ini");

  RegistryKey key(RegistryRoot::local_machine, kKey);
  ASSERT_EQ(key.state(), RegistryKey::State::open);
  std::string text = "unchanged";
  EXPECT_TRUE(key.ReadBaseFolder(text));
  EXPECT_EQ(text, "/opt/a");  // ends at the NUL
  EXPECT_FALSE(key.ReadString("Number", text));  // not a string
  EXPECT_FALSE(key.ReadString("Missing", text));
  key.Close();
  EXPECT_EQ(key.state(), RegistryKey::State::closed);
  EXPECT_FALSE(key.ReadBaseFolder(text));

  EXPECT_EQ(RegistryKey(RegistryRoot::current_user, kKey).state(), RegistryKey::State::failed);
  EXPECT_EQ(RegistryKey(dir / "absent.ini", RegistryRoot::local_machine, kKey).state(),
            RegistryKey::State::failed);
  unsetenv("GLIMMERBOX_REGISTRY_FILE");
}

}  // namespace
