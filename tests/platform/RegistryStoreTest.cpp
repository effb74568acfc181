#include "platform/RegistryStore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>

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
