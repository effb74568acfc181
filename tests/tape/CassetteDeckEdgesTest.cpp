// The signal of the blocks: edge times and EAR levels as the machine's Tape
// Edge event produces them, checked against the ROM's timing and against
// tape2pulses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "TapeTestSupport.h"
#include "support/TestData.h"

namespace {

using namespace tapetest;

struct Pulse {
  std::uint64_t duration;
  int level;
  bool operator==(const Pulse&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pulse& p) { return out << p.duration << ":" << p.level; }

// The pulses between the tape's start and each recorded edge, with the
// level held during each.
std::vector<Pulse> Pulses(const TapeTestMachine& machine, std::uint64_t start, int startLevel) {
  std::vector<Pulse> pulses;
  std::uint64_t previous = start;
  int level = startLevel;
  for (const auto& edge : machine.timeline->edges) {
    pulses.push_back({edge.time - previous, level});
    previous = edge.time;
    level = edge.level;
  }
  return pulses;
}

std::vector<Pulse> Merged(const std::vector<Pulse>& pulses) {
  std::vector<Pulse> merged;
  for (const Pulse& p : pulses) {
    if (!merged.empty() && merged.back().level == p.level)
      merged.back().duration += p.duration;
    else
      merged.push_back(p);
  }
  return merged;
}

// Plays the deck's blocks from block 0 to the end and returns the pulses.
std::vector<Pulse> Play(TapeTestHost& host, int maxFrames = 2000) {
  host.deck.GetImage().SetLoaded(true);
  host.deck.GetTransport().SetCurrentBlock(0);
  host.deck.Play();
  const int startLevel = host.deck.GetEdgeState().earLevel;  // a block may set it when it starts
  PlayUntilStopped(host, maxFrames);
  return Pulses(*host.machine, 0, startLevel);
}

std::vector<std::uint64_t> Durations(const std::vector<Pulse>& pulses) {
  std::vector<std::uint64_t> d;
  for (const Pulse& p : pulses) d.push_back(p.duration);
  return d;
}

TEST(CassetteDeckEdges, StandardBlockKeepsTheROMTiming) {
  TapeTestHost host;
  const Bytes header = HeaderBlock(0, "x", 1, 0, 0);
  ASSERT_EQ(host.deck.AddBlock(0x80, 2, header.size(), CassetteBlock::TAPBlock{header}), Status::ok);
  const std::vector<Pulse> pulses = Play(host);

  std::vector<std::uint64_t> expected(8064, 2168);
  expected.push_back(667);
  expected.push_back(735);
  for (std::uint8_t byte : header)
    for (int bit = 7; bit >= 0; --bit) {
      const std::uint64_t d = (byte >> bit) & 1 ? 1710 : 855;
      expected.push_back(d);
      expected.push_back(d);
    }
  expected.push_back(3500);     // the first millisecond of the pause
  expected.push_back(3496500);  // the other 999 ms, low
  EXPECT_EQ(Durations(pulses), expected);
  EXPECT_EQ(pulses.back().level, 0);
  EXPECT_EQ(host.machine->timeline->edges.back().level, 0);
  EXPECT_EQ(host.deck.GetTransportState(), TapeTransportState::stopped);
}

TEST(CassetteDeckEdges, DataFlagGivesTheShortPilot) {
  TapeTestHost host;
  const Bytes data = RomBlock(0xFF, {0x00});
  ASSERT_EQ(host.deck.AddBlock(0x80, 2, data.size(), CassetteBlock::TAPBlock{data}), Status::ok);
  const std::vector<Pulse> pulses = Play(host);
  ASSERT_GT(pulses.size(), 3224u);
  EXPECT_EQ(pulses[3223].duration, 2168u);
  EXPECT_EQ(pulses[3224].duration, 667u);
}

TEST(CassetteDeckEdges, MatchesTape2Pulses) {
  GLIM_REQUIRE_TOOL("tape2pulses");
  testsupport::TempDir dir;
  const Bytes image = BasicAndCodeTap();
  testsupport::WriteAll(dir / "in.tap", image);
  const std::string command = "tape2pulses '" + (dir / "in.tap").string() + "' '" + (dir / "out.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<Pulse> reference;
  std::ifstream in(dir / "out.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Pulse p{};
    char colon = 0;
    ASSERT_TRUE(fields >> p.duration >> colon >> p.level) << line;
    reference.push_back(p);
  }
  reference = Merged(reference);

  TapeTestHost host;
  ASSERT_EQ(host.deck.Load(MemorySource(image, "in.tap"), false), Status::ok);
  host.deck.Play();
  PlayUntilStopped(host, 2000);
  std::vector<Pulse> ours = Merged(Pulses(*host.machine, 0, 0));

  // Our pilot has one pulse more than tape2pulses' (8064 and 3224 against
  // 8063 and 3223): the first block's is a leading low pulse, and each later
  // block's merges into the low pause before it.
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours.front(), (Pulse{2168, 0}));
  ours.erase(ours.begin());
  for (Pulse& p : ours)
    if (p == Pulse{3500000 + 2168, 0}) p.duration = 3500000;
  EXPECT_EQ(ours.size(), reference.size());
  EXPECT_TRUE(ours == reference);
  for (std::size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
    if (!(ours[i] == reference[i])) {
      ADD_FAILURE() << "first difference at pulse " << i << ": ours " << ours[i] << ", tape2pulses " << reference[i];
      break;
    }
  }
}

TEST(CassetteDeckEdges, TurboBlockSendsOnlyTheUsedBits) {
  TapeTestHost host;
  CassetteBlock::TZXTurboSpeedDataBlock turbo{1000, 500, 600, 100, 200, 2, 3, 0, {0x00, 0xA0}};
  ASSERT_EQ(host.deck.AddBlock(0x11, 0, 0, turbo), Status::ok);
  // Pilot 2, sync 2, byte 0x00 (8 bits), then bits 7, 6, 5 of 0xA0; no pause.
  const std::vector<std::uint64_t> expected{1000, 1000, 500, 600, 100, 100, 100, 100, 100, 100, 100, 100, 100,
                                            100,  100,  100, 100, 100, 100, 100, 200, 200, 100, 100, 200, 200};
  EXPECT_EQ(Durations(Play(host)), expected);
}

TEST(CassetteDeckEdges, NothingToPlayMovesOn) {
  TapeTestHost host;
  LogSink log;
  CassetteDeck& deck = host.deck;
  // Each of these has nothing to play; the pure tone at the end has.
  ASSERT_EQ(deck.AddBlock(0x80, 2, 0, CassetteBlock::TAPBlock{}), Status::ok);
  ASSERT_EQ(deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{700, 0}), Status::ok);
  ASSERT_EQ(deck.AddBlock(0x13, 0, 0, CassetteBlock::TZXPulseSequenceBlock{}), Status::ok);
  ASSERT_EQ(deck.AddBlock(0x14, 0, 0, CassetteBlock::TZXPureDataBlock{855, 1710, 8, 0, {}}), Status::ok);
  ASSERT_EQ(deck.AddBlock(0x11, 0, 0, CassetteBlock::TZXTurboSpeedDataBlock{2168, 667, 735, 855, 1710, 0, 8, 0, {}}),
            Status::ok);
  ASSERT_EQ(deck.AddBlock(0x18, 0, 0, CassetteBlock::CSWBlock{}), Status::ok);
  ASSERT_EQ(deck.AddBlock(0x86, 0, 0, CassetteBlock::PZXPAUSBlock{0, 1}), Status::ok);
  CassetteBlock::PZXDATABlock noBits;
  ASSERT_EQ(deck.AddBlock(0x85, 0, 0, noBits), Status::ok);
  ASSERT_EQ(deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{700, 2}), Status::ok);
  EXPECT_EQ(Durations(Play(host)), (std::vector<std::uint64_t>{700, 700}));
  EXPECT_EQ(log.With("[CASS] Ignoring"),
            std::vector<std::string>{"[CASS] Ignoring StandardZXTap block #1 as it has no data"});
}

TEST(CassetteDeckEdges, RecordsThatPlayNothingCannotHangAnEdge) {
  // Each of these would take billions of steps to walk symbol by symbol.
  TapeTestHost host;
  CassetteBlock::PZXDATABlock bits;
  bits.bitCount = 0x7FFFFFFF;
  bits.tail = 40;
  ASSERT_EQ(host.deck.AddBlock(0x85, 0, 0, bits), Status::ok);
  CassetteBlock::TZXGeneralisedDataBlock symbols;
  symbols.totp = 1;
  symbols.pilotStream = {{0, 65535}};
  symbols.pilotAlphabet = {{0, {0, 10}}};
  symbols.totd = 0xFFFFFFFF;
  symbols.nb = 0;
  symbols.dataAlphabet = {{0, {0}}};
  ASSERT_EQ(host.deck.AddBlock(0x19, 0, 0, symbols), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{70, 1}), Status::ok);
  EXPECT_EQ(Durations(Play(host)), (std::vector<std::uint64_t>{40, 70}));
}

TEST(CassetteDeckEdges, ZeroLengthPulseDoesNotEndTheBlock) {
  TapeTestHost host;
  ASSERT_EQ(host.deck.AddBlock(0x13, 0, 0, CassetteBlock::TZXPulseSequenceBlock{{500, 0, 400}}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{300, 1}), Status::ok);
  // The zero pulse changes the level at no time: the pulses either side of it
  // join at one level, and the sequence and the tone after it still play.
  EXPECT_EQ(Play(host), (std::vector<Pulse>{{500, 0}, {400, 0}, {300, 1}}));
}

TEST(CassetteDeckEdges, PauseBlocksAndPauseLengths) {
  TapeTestHost host;
  ASSERT_EQ(host.deck.AddBlock(0x20, 0, 0, CassetteBlock::TZXPauseCommandBlock{1}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x14, 0, 0, CassetteBlock::TZXPureDataBlock{100, 200, 1, 0, {0x80}}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{50, 1}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x20, 0, 0, CassetteBlock::TZXPauseCommandBlock{0}), Status::ok);
  ASSERT_EQ(host.deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{60, 1}), Status::ok);
  // 1 ms is the end pulse alone; pure data without pause goes straight on; a
  // pause of 0 stops the tape on that block.
  EXPECT_EQ(Durations(Play(host)), (std::vector<std::uint64_t>{3500, 200, 200, 50}));
  EXPECT_EQ(host.deck.GetTransport().GetCurrentBlock(), 3u);
  EXPECT_EQ(host.deck.GetTransportState(), TapeTransportState::stopped);
}

TEST(CassetteDeckEdges, RecordedSignalsFollowTheirLevels) {
  TapeTestHost host;
  CassetteBlock::CSWBlock csw;
  csw.sampleRate = 44100;
  csw.pulses = {2, 0, 3};
  csw.initialPolarity = true;
  ASSERT_EQ(host.deck.AddBlock(0x18, 0, 0, csw), Status::ok);
  CassetteBlock::WAVBlock wav;
  wav.samples = {0x10, 0x90, 0x90};
  wav.tStatesPerSample = 79;
  ASSERT_EQ(host.deck.AddBlock(0x88, 0, 0, wav), Status::ok);
  CassetteBlock::TZXDirectRecordingBlock direct{50, 0, 2, {0xA0, 0x40}};
  ASSERT_EQ(host.deck.AddBlock(0x15, 0, 0, direct), Status::ok);
  const std::vector<Pulse> pulses = Play(host);
  // CSW: n samples of 1/44,100 s at 3,500,000 Hz, rounded (2 samples are
  // 158.7 T-states, 3 are 238.1), the level starting high and inverted at
  // each edge; the 0-sample pulse lasts one T-state.
  // WAV: bit 7 of each sample; direct recording: 8 + 2 samples, bit 7 first.
  const std::vector<Pulse> expected{{159, 1}, {1, 0},  {238, 1}, {79, 0}, {79, 1},  {79, 1}, {50, 1}, {50, 0},
                                    {50, 1},  {50, 0}, {50, 0},  {50, 0}, {50, 0},  {50, 0}, {50, 0}, {50, 1}};
  EXPECT_EQ(pulses, expected);
}

TEST(CassetteDeckEdges, PZXPulsesAndData) {
  TapeTestHost host;
  CassetteBlock::PZXPULSBlock puls{{{1, 0}, {3, 500}, {1, 0}, {1, 0}, {1, 200}}};
  ASSERT_EQ(host.deck.AddBlock(0x84, 0, 0, puls), Status::ok);
  CassetteBlock::PZXDATABlock data;
  data.zeroPulses = {10, 10};
  data.onePulses = {20, 20};
  data.data = {0x40};
  data.bitCount = 2;
  data.tail = 5;
  data.initialLevel = 1;
  ASSERT_EQ(host.deck.AddBlock(0x85, 0, 0, data), Status::ok);
  CassetteBlock::PZXPAUSBlock pause{1000, 1};
  ASSERT_EQ(host.deck.AddBlock(0x86, 0, 0, pause), Status::ok);
  const std::vector<Pulse> pulses = Play(host);
  // PULS: starts low, a 0-duration pulse inverts the level without time;
  // DATA: level from the record, bits 0 then 1, then the tail; PAUS: one
  // edge at the record's level.
  const std::vector<Pulse> expected{{500, 1}, {500, 0}, {500, 1}, {200, 0}, {10, 1}, {10, 0},
                                    {20, 1},  {20, 0},  {5, 1},   {1000, 1}};
  EXPECT_EQ(pulses, expected);
}

TEST(CassetteDeckEdges, GeneralisedSymbolsSetTheirLevels) {
  TapeTestHost host;
  CassetteBlock::TZXGeneralisedDataBlock gdb;
  gdb.totp = 1;
  gdb.pilotStream = {{0, 2}};
  gdb.pilotAlphabet = {{0, {100, 0}}};
  gdb.totd = 4;
  gdb.nb = 1;
  gdb.dataAlphabet = {{1, {30, 30}}, {3, {40, 0}}};
  gdb.dataStream = {0x50};  // symbols 0, 1, 0, 1
  ASSERT_EQ(host.deck.AddBlock(0x19, 0, 0, gdb), Status::ok);
  const std::vector<Pulse> pulses = Play(host);
  // Pilot: two pulses of 100 inverting. Data symbol 0 (flags 1) keeps the level
  // its first edge found; symbol 1 (flags 3) forces high.
  const std::vector<Pulse> expected{{100, 0}, {100, 1}, {30, 1}, {30, 0}, {40, 1}, {30, 1}, {30, 0}, {40, 1}};
  EXPECT_EQ(pulses, expected);
}

TEST(CassetteDeckEdges, ZX81ProgramAsPulseTrains) {
  TapeTestHost host;
  ASSERT_EQ(host.deck.AddBlock(0x8A, 0, 1, CassetteBlock::ZX81Block{{0x80}, ""}), Status::ok);
  const std::vector<Pulse> pulses = Play(host, 400);
  std::vector<std::uint64_t> expected{17500000};
  auto bit = [&](int n) {
    for (int i = 0; i < 2 * n; ++i) expected.push_back(525);
    expected.push_back(4550);
  };
  // The program has no name: the ROM's LOAD reads one first, so a name of
  // one inverse space (0x80) is played in front of the image byte 0x80.
  for (int byte = 0; byte < 2; ++byte) {
    bit(9);
    for (int i = 0; i < 7; ++i) bit(4);
  }
  EXPECT_EQ(Durations(pulses), expected);
  EXPECT_EQ(host.deck.GetTransportState(), TapeTransportState::stopped);
}

TEST(CassetteDeckEdges, ProgressRisesOverTheData) {
  TapeTestHost host;
  const Bytes data = RomBlock(0xFF, Bytes(98, 0x55));  // 100 bytes
  ASSERT_EQ(host.deck.AddBlock(0x80, 2, data.size(), CassetteBlock::TAPBlock{data}), Status::ok);
  const Bytes next = RomBlock(0xFF, {1});
  ASSERT_EQ(host.deck.AddBlock(0x80, 2, next.size(), CassetteBlock::TAPBlock{next}), Status::ok);
  Play(host);
  std::vector<std::vector<std::int64_t>> progress(1);
  for (const auto& note : host.notes) {
    if (note.event == 12 && note.value == 1) progress.emplace_back();
    if (note.event == 13) progress.back().push_back(note.value);
  }
  ASSERT_EQ(progress.size(), 2u);
  std::vector<std::int64_t> expected{0};
  for (int p = 1; p <= 100; ++p) expected.push_back(p);
  EXPECT_EQ(progress[0], expected);
  EXPECT_EQ(progress[1].front(), 0);
  EXPECT_EQ(progress[1].back(), 100);
}

TEST(CassetteDeckEdges, LateEdgesKeepTheirIdealTimes) {
  // Real instructions (NOPs, 4 T-states each): every edge fires up to 3
  // T-states late, and the next is scheduled from its ideal time.
  TapeTestHost host;
  const Bytes data = RomBlock(0xFF, {0x12, 0x34});
  ASSERT_EQ(host.deck.AddBlock(0x80, 2, data.size(), CassetteBlock::TAPBlock{data}), Status::ok);
  host.deck.GetImage().SetLoaded(true);
  host.deck.GetTransport().SetCurrentBlock(0);
  host.deck.Play();
  for (int frame = 0; frame < 200 && host.deck.IsActive(); ++frame) host.machine->RunFrame();
  std::uint64_t ideal = 0;
  std::vector<std::uint64_t> durations(3224, 2168);
  durations.insert(durations.end(), {667, 735});
  for (std::uint8_t byte : data)
    for (int bit = 7; bit >= 0; --bit) durations.insert(durations.end(), 2, (byte >> bit) & 1 ? 1710u : 855u);
  const auto& edges = host.machine->timeline->edges;
  ASSERT_GE(edges.size(), durations.size());
  for (std::size_t i = 0; i < durations.size(); ++i) {
    ideal += durations[i];
    ASSERT_GE(edges[i].time, ideal) << i;
    ASSERT_LE(edges[i].time, ideal + 3) << i;
  }
}

TEST(CassetteDeckEdges, AnEdgeAlreadyLateGoesToTheNextTState) {
  TapeTestHost host;
  ASSERT_EQ(host.deck.AddBlock(0x12, 0, 0, CassetteBlock::TZXPureToneBlock{100, 3}), Status::ok);
  host.deck.GetImage().SetLoaded(true);
  host.deck.GetTransport().SetCurrentBlock(0);
  // The block starts as if the edge before it had fired 250 T-states late.
  host.deck.GetEdgeState().lateness = 250;
  std::optional<std::uint64_t> next;
  bool stop = false;
  ASSERT_TRUE(host.deck.StartBlock(next, stop));
  EXPECT_EQ(host.deck.GetEdgeState().lastInterval, 100 - 250);
  const std::uint32_t id = host.machine->GetEventIds().tapeEdge;
  const auto& entries = host.machine->GetScheduler().GetEntries();
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it->dueTime, host.machine->GetFrameTStates() + 1u);
  PlayUntilStopped(host, 2);
  EXPECT_EQ(host.machine->timeline->edges.size(), 3u) << "the tone plays on";
}

}  // namespace
