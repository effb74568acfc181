// POK trainer files: the parse of good and broken files with the parser's
// messages, the bytes found in a real 48K's memory, loading from a file or a
// zip archive, and prefixes and noise that must never crash the parser.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/DataSource.h"
#include "models/SpectrumTestSettings.h"
#include "models/spectrum/Speccy128.h"
#include "snapshot/SGDPokeManager.h"
#include "support/TestData.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class SGDPokeManagerTest : public spectest::SpectrumFixture {
 protected:
  void SetUp() override { machine = Make(); }

  Status Parse(const std::string& text) { return manager.ParsePOKFile(Bytes(text)); }

  std::unique_ptr<Speccy48> machine;
  // When set, the machine the manager sees instead.
  Machine* other = nullptr;
  SGDPokeManager manager{[this]() -> Machine* { return other ? other : machine.get(); }};
};

// What a trainer came to: its name, whether it is valid, its problem and its
// number of pokes.
struct TrainerSummary {
  std::string name;
  bool valid;
  std::string problem;
  std::size_t pokes;
  friend bool operator==(const TrainerSummary&, const TrainerSummary&) = default;
};

std::ostream& operator<<(std::ostream& out, const TrainerSummary& t) {
  return out << "{" << t.name << ", " << t.valid << ", " << t.problem << ", " << t.pokes << "}";
}

TEST_F(SGDPokeManagerTest, FilesParseIntoTrainersAndMessages) {
  const struct {
    std::string file;
    Status status;
    std::vector<TrainerSummary> trainers;
    std::string messages;
  } cases[] = {
      {"NLives\nZ 8 35136 0 53\nY\n", Status::ok, {{"Lives", true, "", 1}}, ""},
      {"NLives\r\nM 8 35136 0 53\r\nZ 8 35137 0 53\rNTime\rZ 8 1 2 3\rY", Status::ok,
       {{"Lives", true, "", 2}, {"Time", true, "", 1}}, ""},
      {"NLives\nZ 8 35136 0 53\n", Status::ok, {{"Lives", true, "", 1}}, "Missing 'Y' file end marker\n"},
      {"NLives  \nZ 8 35136 0 53\t\t\nY", Status::ok, {{"Lives", true, "", 1}}, ""},
      {"Y", Status::malformed, {}, ""},
      {"", Status::malformed, {}, "Missing 'Y' file end marker\n"},
      // Two separators in a row make an empty field: six fields.
      {"NLives\nM  8 35136 0 53\nZ 8 1 2 3\nY", Status::malformed, {},
       "Expected 5 parameters on line #2, but got 6:\n  M  8 35136 0 53\nMissing 'Y' file end marker\n"},
      {"NLives\nZ 8 35136 0\nY", Status::malformed, {},
       "Expected 5 parameters on line #2, but got 4:\n  Z 8 35136 0\nMissing 'Y' file end marker\n"},
      {"NA\nM 8 1 2 3\nNB\nZ 8 1 2 3\nY", Status::malformed, {},
       "Nested m_trainer at line #3\nMissing 'Y' file end marker\n"},
      {"NA\nM 8 1 2 3\nY\nNB\nZ 8 1 2 3\n", Status::malformed, {}, "Missing m_trainer endmarker 'Z' at line #3\n"},
      {"M 8 1 2 3\nNA\nZ 8 1 2 3\nY", Status::malformed, {},
       "Got a poke line outside of a N-Z set at line #1\nMissing 'Y' file end marker\n"},
      {"NA\n\nZ 8 1 2 3\nY", Status::ok, {{"A", true, "", 1}}, "Empty line #2\n"},
      {"NA\nX\nZ 8 1 2 3\nY", Status::ok, {{"A", true, "", 1}},
       "Line #2 is too short\nUnrecognised code 'X' at line #2:\n\"X\"\n"},
      {"Q hello\nNA\nZ 8 1 2 3\nY", Status::ok, {{"A", true, "", 1}},
       "Unrecognised code 'Q' at line #1:\n\"Q hello\"\n"},
      // A single N is too short to name a trainer, so the poke is outside one.
      {"N\nZ 8 1 2 3\nY", Status::malformed, {},
       "Line #1 is too short\nUnrecognised code 'N' at line #1:\n\"N\"\n"
       "Got a poke line outside of a N-Z set at line #2\nMissing 'Y' file end marker\n"},
      // Bad pokes are dropped; their trainer stays, invalid.
      {"NA\nM 8 abc 0 53\nZ 8 1 2 3\nY", Status::malformed, {{"A", false, "Contains an invalid value", 1}},
       "Invalid value on line #2\n  M 8 abc 0 53\n"},
      {"NA\nZ 16 35136 0 53\nY", Status::malformed, {{"A", false, "Value out of range", 0}},
       "Value out of range on line #2\nZ 16 35136 0 53\n"},
      {"NA\nM 8 65536 0 53\nM 8 1 x 3\nZ 8 1 257 3\nY", Status::malformed, {{"A", false, "Value out of range", 0}},
       "Value out of range on line #2\nM 8 65536 0 53\nInvalid value on line #3\n  M 8 1 x 3\n"
       "Value out of range on line #4\nZ 8 1 257 3\n"},
      {"NA\nZ 8 1 2 -1\nY", Status::malformed, {{"A", false, "Value out of range", 0}},
       "Value out of range on line #2\nZ 8 1 2 -1\n"},
      {"NA\nZ 8 1 2 2147483648\nY", Status::malformed, {{"A", false, "Contains an invalid value", 0}},
       "Invalid value on line #2\n  Z 8 1 2 2147483648\n"},
      // Digits are read up to the first other character; a sign is allowed.
      {"NA\nM 8 12x 0 53\nZ +8 +30000 256 0\nY", Status::ok, {{"A", true, "", 2}}, ""},
      {"NInf\nM 8 30000 256 0\nZ 8 30001 256 0\nY", Status::malformed,
       {{"Inf", false, "Multiple user values in m_trainer", 2}}, ""},
      {"NOne\nZ 8 1 2 3\nNBad\nZ 99 1 2 3\nY", Status::ok,
       {{"One", true, "", 1}, {"Bad", false, "Value out of range", 0}}, "Value out of range on line #4\nZ 99 1 2 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Parse(c.file), c.status);
    std::vector<TrainerSummary> trainers;
    for (const SGDPokeManager::Trainer& t : manager.GetTrainers()) {
      trainers.push_back({t.name, t.valid, t.problem, t.pokes.size()});
    }
    EXPECT_EQ(trainers, c.trainers);
    EXPECT_EQ(manager.GetMessages(), c.messages);
    manager.Clear();
  }
}

// Each poke records the byte memory holds: through the memory map for banks
// 8-15, from the named RAM page for 0-7; a user value takes that byte.
TEST_F(SGDPokeManagerTest, PokesRecordTheBytesFoundInMemory) {
  machine->WriteByte(35136, 0x5A);
  machine->WriteByte(0x4000, 0xA5);
  machine->WriteByte(0xC000, 0x3C);
  ASSERT_EQ(Parse("NLives\nM 8 35136 0 53\nM 5 16384 7 1\nZ 0 49152 256 9\nY"), Status::ok);
  ASSERT_EQ(manager.GetTrainers().size(), 1u);
  const SGDPokeManager::Trainer& trainer = manager.GetTrainers()[0];
  EXPECT_TRUE(trainer.hasUserValue);
  const struct {
    std::uint16_t address;
    std::uint8_t bank, value, old, found;
  } expected[] = {{35136, 8, 0, 53, 0x5A}, {0x4000, 5, 7, 1, 0xA5}, {0xC000, 0, 0x3C, 9, 0x3C}};
  ASSERT_EQ(trainer.pokes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trainer.pokes[i].address, expected[i].address);
    EXPECT_EQ(trainer.pokes[i].bank, expected[i].bank);
    EXPECT_EQ(trainer.pokes[i].value, expected[i].value);
    EXPECT_EQ(trainer.pokes[i].old, expected[i].old);
    EXPECT_EQ(trainer.pokes[i].found, expected[i].found);
  }
}

// On a 128K a bank names one of the eight pages at 0xC000, paged in or not.
TEST_F(SGDPokeManagerTest, BanksNameRAMPagesOfA128K) {
  Speccy128 banked(Model::spectrum_128k, host);
  ASSERT_EQ(banked.Initialise(), Status::ok);
  banked.WritePort7FFD(1);
  banked.WriteByte(0xC000, 0x11);
  banked.WritePort7FFD(0);
  banked.WriteByte(0xC000, 0x22);
  other = &banked;
  ASSERT_EQ(Parse("NA\nM 1 49152 256 0\nZ 9 49152 7 0\nY"), Status::ok);
  ASSERT_EQ(manager.GetTrainers().size(), 1u);
  const std::vector<SGDPokeManager::Poke>& pokes = manager.GetTrainers()[0].pokes;
  ASSERT_EQ(pokes.size(), 2u);
  EXPECT_EQ(pokes[0].found, 0x11);
  EXPECT_EQ(pokes[0].value, 0x11);
  EXPECT_EQ(pokes[1].found, 0x22);
  EXPECT_EQ(pokes[1].value, 7);
  other = nullptr;
}

TEST_F(SGDPokeManagerTest, WithoutAMachineNothingIsParsed) {
  ASSERT_EQ(Parse("NA\nZ 8 1 2 3\n"), Status::ok);
  const std::string messages = manager.GetMessages();
  const std::unique_ptr<Speccy48> gone = std::move(machine);
  EXPECT_EQ(Parse("NB\nZ 8 1 2 3\nY"), Status::hardware_not_present);
  EXPECT_EQ(manager.GetMessages(), messages);
}

TEST_F(SGDPokeManagerTest, LoadsFromAFileOrTheFirstPokMemberOfAZip) {
  GLIM_REQUIRE_TOOL("python3");
  testsupport::TempDir dir;
  const std::string pok = "NLives\nZ 8 35136 0 53\nY\n";
  testsupport::WriteAll(dir / "game.pok", Bytes(pok));
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('readme.txt', 'NNot a trainer\\nZ 8 1 2 3\\nY\\n')\n"
      "    z.writestr('game.pok', sys.argv[2])\n";
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({"python3", "-c", script, (dir / "set.zip").string(), pok}, output));

  for (const std::string name : {"game.pok", "set.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(manager.LoadTrainers(std::make_shared<DataSource>((dir / name).string())), Status::ok);
    ASSERT_EQ(manager.GetTrainers().size(), 1u);
    EXPECT_EQ(manager.GetTrainers()[0].name, "Lives");
  }
  // A file that cannot be read leaves no trainers and no messages behind.
  ASSERT_EQ(Parse("NA\nZ 8 1 2 3\n"), Status::ok);
  EXPECT_EQ(manager.LoadTrainers(std::make_shared<DataSource>((dir / "none.pok").string())), Status::not_found);
  EXPECT_TRUE(manager.GetTrainers().empty());
  EXPECT_TRUE(manager.GetMessages().empty());
  EXPECT_EQ(manager.LoadTrainers(nullptr), Status::bad_param);
}

// Every prefix of a good file, and noise, parse to an answer without
// crashing; a prefix that stops before the first Z has no valid trainer.
TEST_F(SGDPokeManagerTest, PrefixesAndNoiseNeverCrash) {
  const std::string file = "NLives\r\nM 8 35136 0 53\r\nZ 5 16384 256 1\r\nNTime\nZ 13 65535 255 255\nY\n";
  const std::size_t firstZEnd = file.find("Z 5 16384 256 1") + 15;
  for (std::size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE(length);
    const Status status = Parse(file.substr(0, length));
    if (length < firstZEnd) {
      EXPECT_EQ(status, Status::malformed);
    } else {
      EXPECT_EQ(status, Status::ok);
    }
  }
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string alphabet = "NMZY 0123456789-+\t\r\n";
  for (int round = 0; round < 200; ++round) {
    std::string noise;
    for (int i = 0; i < 300; ++i) {
      const int b = byte(random);
      noise += b < 200 ? alphabet[static_cast<std::size_t>(b) % alphabet.size()] : static_cast<char>(b);
    }
    const Status status = Parse(noise);
    EXPECT_TRUE(status == Status::ok || status == Status::malformed);
  }
}

}  // namespace
