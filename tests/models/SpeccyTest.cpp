// The family's ULA: keyboard and EAR on port reads, border and speaker on
// writes, the screen image with its beam-exact writes, border list and
// FLASH, the INT line, reading the screen as text.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "machine/TapeDeckLink.h"
#include "models/SpectrumTestSettings.h"
#include "peripherals/PagingTriggers.h"
#include "peripherals/Peripheral.h"
#include "models/LentProfiles.h"
#include "peripherals/ProfileManager.h"
#include "peripherals/sound/Beeper.h"

namespace {

using spectest::ScopedSetting;
using spectest::Snippet;
using spectest::SpectrumFixture;

class SpeccyTest : public SpectrumFixture {
 protected:
  // Presses the named keys in a new input frame.
  static void Press(InputState& input, std::initializer_list<std::string_view> keys) {
    input.rawHalfRows = {};
    for (const std::string_view key : keys) Speccy::SetKeyInMatrix(input.rawHalfRows, spectrum::KeyFromName(key));
    ++input.frame;
  }

  // A memory-write breakpoint away from the display file: it sends every
  // store through the CPU's hook instead of the direct road.
  static Machine::Breakpoint WriteBreakpointElsewhere() {
    Machine::Breakpoint elsewhere;
    elsewhere.type = ToBits(MachineBreakpointType::mem_write);
    elsewhere.address.address = 0x9000;
    return elsewhere;
  }

  // Runs `probe` at T-state `tState` of every frame from now on.
  void ProbeAt(Speccy& machine, std::uint32_t tState, std::function<void()> probe) {
    probe_ = std::move(probe);
    const std::uint32_t id =
        machine.GetScheduler().RegisterEvent("Probe", EventHandler::Bind<&SpeccyTest::RunProbe>(this));
    machine.GetScheduler().Schedule(id, tState, true);
  }

 private:
  void RunProbe() { probe_(); }
  std::function<void()> probe_;
};

// A tape deck standing still or playing at a fixed EAR level.
class StillTapeDeck final : public TapeDeckLink {
 public:
  EdgeState& GetEdgeState() override { return state; }
  void OnTapeEdge() override {}
  void Resume() override {}
  EdgeState state;
};

TEST_F(SpeccyTest, KeyboardPortReadsTheHalfRowsItsAddressSelects) {
  const auto machine = Make();
  InputState input;
  machine->SetInputState(&input);
  // A: half-row A9 bit 0; Q: A10 bit 0; Space: A15 bit 0; Caps Shift: A8 bit 0;
  // M: A15 bit 2.
  Press(input, {"A", "Q", "Space", "Caps Shift", "M"});
  const struct {
    std::uint16_t port;
    std::uint8_t value;
  } cases[] = {
      {0xFDFE, 0xFE}, {0xFBFE, 0xFE}, {0xFEFE, 0xFE}, {0x7FFE, 0xFA},
      {0xF7FE, 0xFF}, {0xEFFE, 0xFF}, {0xFCFE, 0xFE}, {0x00FE, 0xFA},
  };
  for (const auto& c : cases) EXPECT_EQ(machine->ReadPort(c.port), c.value) << std::hex << c.port;

  // Keys held through a new input frame only.
  input.rawHalfRows = {};
  EXPECT_EQ(machine->ReadPort(0xFDFE), 0xFE);
  ++input.frame;
  EXPECT_EQ(machine->ReadPort(0xFDFE), 0xFF);

  machine->SetInputState(nullptr);
  EXPECT_EQ(machine->ReadPort(0x00FE), 0xFF);
}

TEST_F(SpeccyTest, ExtraKeysPressTheirKeyPairs) {
  const auto machine = Make();
  InputState input;
  std::uint16_t extra = 0x0040;  // Caps Shift + 0: delete
  input.extraKeys = &extra;
  input.frame = 1;
  machine->SetInputState(&input);
  EXPECT_EQ(machine->ReadPort(0xFEFE), 0xFE);  // Caps Shift
  EXPECT_EQ(machine->ReadPort(0xEFFE), 0xFE);  // 0
  extra = 0x1000;                              // Symbol Shift + 3: #
  ++input.frame;
  EXPECT_EQ(machine->ReadPort(0x7FFE), 0xFD);  // Symbol Shift
  EXPECT_EQ(machine->ReadPort(0xF7FE), 0xFB);  // 3
  EXPECT_EQ(machine->ReadPort(0xFEFE), 0xFF);
}

// Bit 6 reads the EAR line: high while the speaker bit is set, and on an
// Issue 2 board also while the MIC bit is set.
TEST_F(SpeccyTest, EarBitFollowsSpeakerAndMicOnIssue2) {
  const struct {
    bool issue2;
    Model model;
    std::uint8_t portFE;
    std::uint8_t read;
  } cases[] = {
      {false, Model::spectrum_48k, 0x00, 0xBF}, {false, Model::spectrum_48k, 0x10, 0xFF},
      {false, Model::spectrum_48k, 0x08, 0xBF}, {true, Model::spectrum_48k, 0x08, 0xFF},
      {true, Model::spectrum_16k, 0x08, 0xFF},  {true, Model::spectrum_48k, 0x00, 0xBF},
  };
  for (const auto& c : cases) {
    const ScopedSetting issue2(&SettingsStore::Issue2, c.issue2);
    const auto machine = Make(c.model);
    machine->WritePort(0x00FE, c.portFE);
    EXPECT_EQ(machine->ReadPort(0x00FE), c.read) << "issue 2 " << c.issue2 << ", port value " << int{c.portFE};
  }
}

TEST_F(SpeccyTest, PlayingTapeDrivesTheEarBit) {
  StillTapeDeck deck;
  const auto machine = Make();
  machine->SetTapeDeck(&deck);
  machine->WritePort(0x00FE, 0x10);  // the speaker alone would read 1
  const struct {
    TapePhase phase;
    bool paused;
    std::uint8_t ear;
    std::uint8_t read;
  } cases[] = {
      {TapePhase::pilot, false, 0, 0xBF},     {TapePhase::data, false, 1, 0xFF},
      {TapePhase::pilot, true, 0, 0xFF},      {TapePhase::stopped, false, 0, 0xFF},
      {TapePhase::recording, false, 0, 0xFF}, {TapePhase::stopped_by_block, false, 0, 0xFF},
  };
  for (const auto& c : cases) {
    deck.state.phase = c.phase;
    deck.state.paused = c.paused;
    deck.state.earLevel = c.ear;
    EXPECT_EQ(machine->ReadPort(0x00FE), c.read) << "phase " << static_cast<int>(c.phase);
  }
}

// The speaker follows bit 4 of port 0xFE, louder with bit 3: one frame of
// writes becomes 882 samples, each change from the sample of its T-state.
TEST_F(SpeccyTest, PortWritesBecomeOneFrameOfSpeakerSamples) {
  const auto machine = Make();
  Beeper& beeper = machine->GetBeeper();
  ASSERT_EQ(beeper.GetVolume(), 100);
  beeper.StartFrame();
  const struct {
    std::uint32_t tState;
    std::uint8_t value;
  } writes[] = {{6988, 0x10}, {20000, 0x18}, {40000, 0x08}, {69887, 0x10}};
  for (const auto& write : writes) {
    machine->GetZ80().tStates = write.tState;
    machine->WritePort(0x00FE, write.value);
  }
  beeper.EndFrame();
  // Sample of T: T x 882 / 69888, rounded down.
  const std::span<const std::int16_t> samples = beeper.GetSamples();
  ASSERT_EQ(samples.size(), 882u);
  const struct {
    std::size_t from;
    std::size_t to;
    std::int16_t level;
  } runs[] = {{0, 88, 0}, {88, 252, 8192}, {252, 504, 9011}, {504, 881, 0}, {881, 882, 8192}};
  for (const auto& run : runs) {
    for (std::size_t i = run.from; i < run.to; ++i) ASSERT_EQ(samples[i], run.level) << "sample " << i;
  }
}

TEST_F(SpeccyTest, BorderListRecordsChangesOnly) {
  const auto machine = Make();
  const struct {
    std::uint32_t tState;
    std::uint8_t value;
  } writes[] = {{100, 0x01}, {200, 0x11}, {300, 0x02}, {400, 0x02}};
  for (const auto& write : writes) {
    machine->GetZ80().tStates = write.tState;
    machine->WritePort(0x00FE, write.value);
  }
  const std::vector<BorderChange> expected{{0, 0}, {100, 1}, {300, 2}};
  EXPECT_EQ(machine->GetScreen().borderChanges, expected);
  // Odd ports are not the ULA's.
  machine->WritePort(0x00FF, 0x05);
  EXPECT_EQ(machine->GetScreen().borderChanges.size(), 3u);
}

// At each frame end the border is summarised: one colour all frame gives
// that colour (changed only when it differs from the frame before); any
// change within the frame gives 255.
TEST_F(SpeccyTest, FrameEndSummarisesTheBorder) {
  const auto machine = Make();
  // Frame by frame: a border write at T-state 5000 (-1: none).
  const int writes[] = {-1, 0x01, -1, -1};
  std::size_t frame = 0;
  ProbeAt(*machine, 5000, [&] {
    if (writes[frame] >= 0) machine->WritePort(0x00FE, static_cast<std::uint8_t>(writes[frame]));
  });
  const struct {
    std::uint8_t lastColour;
    bool changed;
  } expected[] = {{0, true}, {255, true}, {1, true}, {1, false}};
  const Canvas& screen = machine->GetScreen();
  for (frame = 0; frame < std::size(writes); ++frame) {
    ASSERT_TRUE(machinetest::SimulateFrame(*machine));
    EXPECT_EQ(screen.lastBorderColour, expected[frame].lastColour) << "frame " << frame;
    EXPECT_EQ(screen.borderChanged, expected[frame].changed) << "frame " << frame;
  }
  const std::vector<BorderChange> oneColour{{0, 1}};
  EXPECT_EQ(screen.borderChanges, oneColour);
}

TEST_F(SpeccyTest, FlashPhaseIsOneInFrames16To31OfTheCycle) {
  const auto machine = Make();
  std::vector<int> phases;
  for (int frame = 0; frame < 34; ++frame) {
    ASSERT_TRUE(machinetest::SimulateFrame(*machine));
    phases.push_back(machine->GetScreen().flashPhase);
  }
  for (int frame = 0; frame < 34; ++frame) {
    EXPECT_EQ(phases[frame], frame % 32 >= 16 ? 1 : 0) << "frame " << frame;
  }
}

TEST_F(SpeccyTest, ResetRestartsBorderListAndPort) {
  const auto machine = Make();
  machine->GetZ80().tStates = 300;
  machine->WritePort(0x00FE, 0x05);
  machine->Reset();
  const std::vector<BorderChange> expected{{0, 0}};
  EXPECT_EQ(machine->GetScreen().borderChanges, expected);
  EXPECT_EQ(machine->GetLastPortFE(), 24);
  EXPECT_EQ(machine->GetZ80().pc, 0);
  EXPECT_EQ(machine->GetZ80().sp, 0xFFFF);
}

// A display write that the beam has not drawn yet shows in this frame's
// image; one it has passed shows only from the next frame start.
TEST_F(SpeccyTest, DisplayWritesAheadOfTheBeamShowAtOnce) {
  const auto machine = Make();
  machine->WriteByte(0x4000, 0x00);
  machine->UpdateScreen();
  Canvas& screen = machine->GetScreen();
  const std::vector<std::uint8_t> store{0x77};  // LD (HL),A

  Snippet early(*machine, 0x8000, store);
  machine->GetZ80().hl = 0x4000;
  machine->GetZ80().af = 0xAA00;
  early.StepAt(0);
  EXPECT_EQ(screen.Bitmap(0, 0), 0xAA);
  EXPECT_EQ(machine->GetContendedBusLatch(), 0xAA);  // the last byte on the contended bus

  // Paper line 1: row 0 has been drawn.
  Snippet late(*machine, 0x8000, store);
  machine->GetZ80().af = 0x5500;
  late.StepAt((64 + 1) * 224);
  EXPECT_EQ(screen.Bitmap(0, 0), 0xAA);
  EXPECT_EQ(machine->ReadByte(0x4000), 0x55);

  // Row 1 of column 3 (0x4103) in paper line 1, before and after the beam.
  machine->GetZ80().hl = 0x4103;
  Snippet ahead(*machine, 0x8000, store);
  ahead.StepAt((64 + 1) * 224 - 20);
  EXPECT_EQ(screen.Bitmap(1, 3), 0x55);
  machine->GetZ80().af = 0x3300;
  Snippet behind(*machine, 0x8000, store);
  behind.StepAt((64 + 1) * 224 + 40);
  EXPECT_EQ(screen.Bitmap(1, 3), 0x55);
}

// With the host's canvas off neither the frame start nor a store ahead of the
// beam reaches the picture, on the direct road and on the hooked one; the
// next frame start after it is switched on again shows display memory.
TEST_F(SpeccyTest, WithTheCanvasOffThePictureStaysAsItWas) {
  static constexpr std::array<std::uint8_t, 1> kStore{0x77};  // LD (HL),A
  for (const bool hooked : {false, true}) {
    SCOPED_TRACE(hooked ? "hooked" : "direct");
    const auto machine = Make();
    if (hooked) {
      ASSERT_NE(machine->AddBreakpoint(WriteBreakpointElsewhere()), 0u);
    }
    machine->WriteByte(0x4000, 0x00);
    machine->WriteByte(0x4103, 0x00);
    machine->UpdateScreen();
    const Canvas& screen = machine->GetScreen();
    host.canvasEnabled = false;
    machine->WriteByte(0x4000, 0x81);
    machine->GetZ80().tStates = 0;
    machine->SetScreenUpdated(false);
    machine->OnFrameStart();
    EXPECT_EQ(screen.Bitmap(0, 0), 0x00) << "the frame-start copy";
    EXPECT_FALSE(machine->IsScreenUpdated());
    Snippet ahead(*machine, 0x8000, kStore);
    machine->GetZ80().hl = 0x4103;
    machine->GetZ80().af = 0xAA00;
    ahead.StepAt(0);
    EXPECT_EQ(machine->ReadByte(0x4103), 0xAA);
    EXPECT_EQ(screen.Bitmap(1, 3), 0x00) << "a store ahead of the beam";

    host.canvasEnabled = true;
    machine->GetZ80().tStates = 0;
    machine->OnFrameStart();
    EXPECT_EQ(screen.Bitmap(0, 0), 0x81);
    EXPECT_EQ(screen.Bitmap(1, 3), 0xAA);
    Snippet again(*machine, 0x8000, kStore);
    machine->GetZ80().af = 0x5500;
    again.StepAt(0);
    EXPECT_EQ(screen.Bitmap(1, 3), 0x55) << "stores ahead of the beam show again";
  }
}

TEST_F(SpeccyTest, AttributeWriteInsideItsCellChangesTheRowsNotYetDrawn) {
  const auto machine = Make();
  machine->WriteByte(0x5800, 0x38);
  machine->UpdateScreen();
  const std::vector<std::uint8_t> store{0x77};  // LD (HL),A
  Snippet snippet(*machine, 0x8000, store);
  machine->GetZ80().hl = 0x5800;
  machine->GetZ80().af = 0x0700;
  // The write lands in paper line 3, column 11: rows 0-3 of the cell are drawn.
  snippet.StepAt((64 + 3) * 224 + 40);
  const Canvas& screen = machine->GetScreen();
  for (std::size_t row = 0; row < 8; ++row) {
    EXPECT_EQ(screen.Attribute(row, 0), row <= 3 ? 0x38 : 0x07) << "row " << row;
  }
}

// The 48K's beam draws byte column c of paper row y (line 64 + y, 224
// T-states a line) in the four T-states from 4 x c; a write counts as ahead of
// it up to the T-state before the next column starts, for a bitmap byte and
// for each row that an attribute colours.
TEST_F(SpeccyTest, DisplayWritesFollowTheBeamToTheTState) {
  const auto machine = Make();
  const struct {
    std::uint32_t tState;
    std::uint16_t address;
    std::uint32_t firstRowTaken;  // of the byte's rows (one for a bitmap byte); 8: none
  } cases[] = {
      {0, 0x4003, 0},                      // top border: row 0 to come
      {64 * 224 + 15, 0x4003, 0},          // row 0, column 3 still being drawn
      {64 * 224 + 16, 0x4003, 8},          // ... and passed
      {64 * 224 + 127, 0x401F, 0},         // the last column of the line
      {64 * 224 + 128, 0x401F, 8},
      {(64 + 2) * 224 + 15, 0x5803, 2},    // attribute: rows 0 and 1 drawn
      {(64 + 2) * 224 + 16, 0x5803, 3},
      {(64 + 7) * 224 + 16, 0x5803, 8},
      {(64 + 191) * 224 + 15, 0x5AE3, 7},  // the last row of the paper
      {69887, 0x5AE3, 8},
  };
  for (const auto& c : cases) {
    machine->WriteByte(c.address, 0x00);
    machine->UpdateScreen();
    machine->GetZ80().tStates = c.tState;
    machine->HasBeamPassedAddress(c.address, 0xFF);
    const Canvas& screen = machine->GetScreen();
    const std::uint32_t offset = c.address - 0x4000u;
    for (std::uint32_t row = 0; row < 8; ++row) {
      std::uint8_t shown = 0;
      if (offset >= 0x1800) {
        shown = screen.Attribute((offset - 0x1800) / 32 * 8 + row, offset & 31);
      } else if (row == 0) {
        shown = screen.Bitmap(0, offset & 31);  // the cases' bitmap bytes lie in row 0
      } else {
        continue;
      }
      EXPECT_EQ(shown, row >= c.firstRowTaken ? 0xFF : 0x00)
          << "T-state " << c.tState << ", address " << c.address << ", row " << row;
    }
  }
}

// The CPU's own stores meet the beam as above: a byte shows in this frame
// when its write cycle ends before the beam draws it (column c of paper row y
// from (64 + y) x 224 + 4 x c + 4), an attribute in each of its rows still to
// come. LD (HL),A swept across those moments, the ULA's contention deciding
// where each write ends, on the CPU's direct road and on the hooked road that
// a memory-write breakpoint elsewhere forces.
TEST_F(SpeccyTest, StoresMeetTheBeamAlikeOnTheDirectAndHookedRoads) {
  const struct {
    std::uint16_t address;
    std::uint32_t firstRow;  // of the rows the byte colours or holds
    std::uint32_t rows;
  } targets[] = {
      {0x4003, 0, 1},    // row 0, column 3
      {0x401F, 0, 1},    // the line's last column
      {0x4104, 1, 1},    // row 1, column 4
      {0x57FF, 191, 1},  // the last byte of the paper
      {0x5803, 0, 8},    // attribute of rows 0-7, column 3
      {0x5AFF, 184, 8},  // the last attribute
  };
  static constexpr std::array<std::uint8_t, 1> kStore{0x77};  // LD (HL),A
  for (const bool hooked : {false, true}) {
    const auto machine = Make();
    if (hooked) {
      ASSERT_NE(machine->AddBreakpoint(WriteBreakpointElsewhere()), 0u);
    }
    // The road taken: the direct one follows the beam for the display file.
    EXPECT_EQ(machine->GetZ80().beamWriteBlocks != 0, !hooked);
    glimz80::Z80& cpu = machine->GetZ80();
    const Canvas& screen = machine->GetScreen();
    for (const auto& target : targets) {
      const std::uint32_t column = target.address & 31u;
      const std::uint32_t offset = target.address - 0x4000u;
      for (std::uint32_t row = target.firstRow; row < target.firstRow + target.rows; row += target.rows > 1 ? 3 : 1) {
        const std::uint32_t drawn = (64 + row) * 224 + 4 * column + 4;
        bool sawShown = false;
        bool sawKept = false;
        for (std::uint32_t start = drawn - 24; start < drawn + 8; ++start) {
          machine->WriteByte(target.address, 0x00);
          machine->UpdateScreen();
          Snippet store(*machine, 0x8000, kStore);
          cpu.hl = target.address;
          cpu.af = 0xFF00;
          store.StepAt(start);
          const std::uint32_t end = cpu.tStates;
          EXPECT_EQ(machine->ReadByte(target.address), 0xFF);
          for (std::uint32_t r = target.firstRow; r < target.firstRow + target.rows; ++r) {
            const std::uint8_t shown = offset >= 0x1800 ? screen.Attribute(r, column) : screen.Bitmap(r, column);
            const bool ahead = end < (64 + r) * 224 + 4 * column + 4;
            EXPECT_EQ(shown, ahead ? 0xFF : 0x00) << (hooked ? "hooked" : "direct") << " road, address "
                                                  << target.address << ", write ending at " << end << ", row " << r;
            if (r == row) (ahead ? sawShown : sawKept) = true;
          }
        }
        EXPECT_TRUE(sawShown && sawKept) << "the sweep missed the beam at " << target.address << ", row " << row;
      }
    }
  }
}

// INT is asserted from the end of a frame for 32 T-states; an accepted
// interrupt is noted until the next assertion.
TEST_F(SpeccyTest, INTLineIsHeldFor32TStatesFromTheFrameEnd) {
  const auto machine = Make();
  // IM 2 with the vector at 0x81FF -> 0x8300: EI; RET. Main: EI; HALT; JR HALT.
  const std::vector<std::uint8_t> main{0xED, 0x5E, 0x3E, 0x81, 0xED, 0x47, 0xFB, 0x76, 0x18, 0xFD};
  Snippet program(*machine, 0x8000, main);
  machine->WriteByte(0x81FF, 0x00);
  machine->WriteByte(0x8200, 0x83);
  machine->WriteByte(0x8300, 0xFB);
  machine->WriteByte(0x8301, 0xC9);
  machine->GetZ80().tStates = 0;
  struct Seen {
    std::uint8_t intLine;
    bool taken;
  };
  std::vector<Seen> early;
  ProbeAt(*machine, 20, [&] { early.push_back({machine->GetZ80().intLine, machine->WasInterruptTaken()}); });
  ASSERT_TRUE(spectest::RunFrames(*machine, 3));
  ASSERT_EQ(early.size(), 3u);
  // The first frame starts with INT released (the machine was just reset).
  EXPECT_EQ(early[0].intLine, 1);
  EXPECT_EQ(early[1].intLine, 0);
  EXPECT_TRUE(early[1].taken);
  EXPECT_EQ(machine->GetZ80().intLine, 0);  // asserted again at the frame end
  EXPECT_FALSE(machine->WasInterruptTaken());
}

TEST_F(SpeccyTest, BeamPositionCountsLinesFromThePaper) {
  const auto machine = Make();
  const struct {
    std::uint32_t tState;
    int column;
    int line;
  } cases[] = {{0, 0, -64}, {64 * 224 + 8, 2, 0}, {64 * 224 - 1, 55, -1}, {(64 + 191) * 224 + 127, 31, 191}};
  for (const auto& c : cases) {
    machine->GetZ80().tStates = c.tState;
    int column = 0;
    int line = 0;
    machine->GetBeamPosition(column, line);
    EXPECT_EQ(column, c.column) << "T " << c.tState;
    EXPECT_EQ(line, c.line) << "T " << c.tState;
  }
}

// A font in RAM (CHARS points 256 bytes below it): each glyph's first byte is
// its code, so no glyph equals another or another's inverse.
TEST_F(SpeccyTest, ScreenReadsBackAsTextInTheCurrentFont) {
  const auto machine = Make();
  constexpr std::uint16_t kFont = 0x9000;
  machine->WriteByte(0x5C36, static_cast<std::uint8_t>(kFont - 256));
  machine->WriteByte(0x5C37, static_cast<std::uint8_t>((kFont - 256) >> 8));
  const auto glyphRow = [](int code, int row) {
    return static_cast<std::uint8_t>(row == 0 ? code : (code * 29 + row * 13) & 0xFF);
  };
  for (int code = 32; code < 128; ++code) {
    for (int row = 0; row < 8; ++row) {
      machine->WriteByte(static_cast<std::uint16_t>(kFont + (code - 32) * 8 + row), glyphRow(code, row));
    }
  }
  // Display memory of text row 0 and 23, column `column`, pixel row `row`.
  const auto cell = [](int textRow, int column, int row) {
    const int y = textRow * 8 + row;
    return static_cast<std::uint16_t>(0x4000 + Canvas::DisplayRowOffset(static_cast<std::uint32_t>(y)) + column);
  };
  for (std::uint16_t a = 0x4000; a < 0x5800; ++a) machine->WriteByte(a, 0x00);
  const struct {
    int textRow;
    int column;
    int code;
    bool inverse;
  } shown[] = {{0, 0, 'A', false}, {0, 1, 'b', true}, {0, 2, 96, false}, {0, 3, 127, false}, {23, 31, 'Z', false}};
  for (const auto& s : shown) {
    for (int row = 0; row < 8; ++row) {
      const std::uint8_t bits = glyphRow(s.code, row);
      machine->WriteByte(cell(s.textRow, s.column, row), s.inverse ? static_cast<std::uint8_t>(~bits) : bits);
    }
  }
  // A pattern of no glyph.
  machine->WriteByte(cell(0, 4, 0), 0x81);
  machine->UpdateScreen();

  std::vector<std::string> lines{"stale"};
  machine->GetScreenAsText(lines);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "Ab$C" + std::string(28, ' '));
  EXPECT_EQ(lines[23], std::string(31, ' ') + "Z");
}

TEST_F(SpeccyTest, StateLinesShowRAMTopAndPortValue) {
  const auto machine = Make(Model::spectrum_16k);
  machine->WritePort(0x00FE, 0x1A);
  std::vector<std::string> lines;
  machine->DumpModelState(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"  RAM Top: $7FFF", "  Last port $FE value: $1A"}));
}

TEST_F(SpeccyTest, PagesDifferOnlyWithinOneSideOf0x4000) {
  const auto machine = Make();
  const auto descriptor = [](std::uint16_t address, RAMPage ram, ROMPage rom) {
    PageDescriptor d;
    d.address = address;
    d.ramPage = ram;
    d.romPage = rom;
    return d;
  };
  EXPECT_FALSE(machine->IsDifferentPage(descriptor(0x3FFF, RAMPage::any, ROMPage::zx_48k),
                                        descriptor(0x4000, RAMPage::page_5, ROMPage::any)));
  EXPECT_TRUE(machine->IsDifferentPage(descriptor(0xC000, RAMPage::page_0, ROMPage::any),
                                       descriptor(0xC001, RAMPage::page_2, ROMPage::any)));
  EXPECT_FALSE(machine->IsDifferentPage(descriptor(0xC000, RAMPage::page_0, ROMPage::any),
                                        descriptor(0xD000, RAMPage::page_0, ROMPage::any)));
}

// A device that writes down what the machine offers it, answers as told
// and, given a ROM, pages it over 0x0000.
class LoggingDevice final : public Peripheral {
 public:
  LoggingDevice(Machine& owner, PeripheralType created, std::vector<std::string>& log)
      : Peripheral(owner, created), log_(log) {}

  bool PagesMemory() const override { return !rom.image.empty(); }
  void Reset() override { Note("reset"); }
  bool ReadPort(std::uint16_t address, std::uint8_t& value) override {
    Note("read " + std::to_string(address));
    if (!answerReads) return false;
    value = answerReads(value);
    return true;
  }
  bool WritePort(std::uint16_t address, std::uint8_t value) override {
    Note("write " + std::to_string(address) + " " + std::to_string(value));
    return answerWrites;
  }
  // As zx_if1 it pages itself by the Interface 1's triggers.
  void BeforeROMAreaRead(std::uint16_t address, bool opcodeFetch) override {
    Trigger(PagingTrigger::Phase::before_read, address, opcodeFetch);
  }
  void AfterROMAreaRead(std::uint16_t address, bool opcodeFetch, std::uint8_t&) override {
    Trigger(PagingTrigger::Phase::after_read, address, opcodeFetch);
  }
  void WithROM(std::vector<std::uint8_t> image) {
    rom.image = std::move(image);
    rom.id = ROMPage::zx_if1;
    rom.loaded = true;
    memory_map.push_back(MemoryMapEntry::ROMWindow(0x0000, 0x2000, rom.image.data(), rom.id));
  }

  std::function<std::uint8_t(std::uint8_t)> answerReads;
  bool answerWrites = false;

 private:
  void Note(const std::string& what) { log_.push_back(GetName() + ": " + what); }
  void Trigger(PagingTrigger::Phase phase, std::uint16_t address, bool opcodeFetch) {
    if (type != PeripheralType::zx_if1) return;
    if (const auto state = FindPagingTrigger(kInterface1Triggers, phase, address, opcodeFetch)) SetPagingState(*state);
  }
  std::vector<std::string>& log_;
};

class SpeccyDevicesTest : public SpeccyTest {
 protected:
  SpeccyDevicesTest() {
    host.factory = [this](Machine& machine, PeripheralType type, const std::optional<int>& extra) {
      return Peripheral::CreateWith(
          [this](Machine& owner, PeripheralType created, const std::optional<int>&) {
            return std::make_unique<LoggingDevice>(owner, created, log);
          },
          machine, type, extra);
    };
  }

  LoggingDevice& Attach(Speccy& machine, PeripheralType type) {
    EXPECT_TRUE(machine.AttachPeripheral(type, true));
    return *static_cast<LoggingDevice*>(machine.GetPeripheral(type));
  }

  std::vector<std::string> log;
};

// One value passes through the devices in the machine's order; any answer
// keeps the ULA out of it.
TEST_F(SpeccyDevicesTest, PortReadsPassThroughTheDevicesInOrder) {
  const auto machine = Make();
  LoggingDevice& joystick = Attach(*machine, PeripheralType::kempston_joystick);
  LoggingDevice& printer = Attach(*machine, PeripheralType::zx_printer);
  Attach(*machine, PeripheralType::fuller_box);
  printer.answerReads = [](std::uint8_t) { return std::uint8_t{0x55}; };
  joystick.answerReads = [](std::uint8_t value) { return static_cast<std::uint8_t>(value | 0x80); };
  InputState input;
  input.frame = 1;
  Speccy::SetKeyInMatrix(input.rawHalfRows, spectrum::KeyFromName("Space"));
  machine->SetInputState(&input);

  EXPECT_EQ(machine->ReadPort(0x7FFE), 0xD5);
  EXPECT_EQ(log, (std::vector<std::string>{"ZX Printer: read 32766", "Fuller Box: read 32766",
                                           "Kempston Joystick Interface: read 32766"}));
  // Unanswered: the ULA reads the keyboard.
  printer.answerReads = nullptr;
  joystick.answerReads = nullptr;
  EXPECT_EQ(machine->ReadPort(0x7FFE), 0xFE);
}

TEST_F(SpeccyDevicesTest, AnsweredPortWriteDoesNotReachTheULA) {
  const auto machine = Make();
  LoggingDevice& printer = Attach(*machine, PeripheralType::zx_printer);
  Attach(*machine, PeripheralType::uspeech);
  Attach(*machine, PeripheralType::fuller_orator);
  machine->WritePort(0x00FE, 0x02);
  EXPECT_EQ(log, (std::vector<std::string>{"Fuller Orator: write 254 2", "Currah MicroSpeech: write 254 2",
                                           "ZX Printer: write 254 2"}));
  EXPECT_EQ(machine->GetLastPortFE(), 0x02);
  printer.answerWrites = true;
  machine->WritePort(0x00FE, 0x05);
  EXPECT_EQ(machine->GetLastPortFE(), 0x02);
  EXPECT_EQ(machine->GetScreen().borderChanges.back().colour, 2);
}

TEST_F(SpeccyDevicesTest, ResetResetsEveryDevice) {
  const auto machine = Make();
  Attach(*machine, PeripheralType::multiface);
  Attach(*machine, PeripheralType::kempston_joystick);
  log.clear();
  machine->Reset();
  EXPECT_EQ(log, (std::vector<std::string>{"Kempston Joystick Interface: reset", "Romantic Robot Multiface: reset"}));
}

// Interface 1 pages its ROM in when the CPU fetches an opcode at 0x0008, so
// that opcode comes from it, and out after the fetch at 0x0700. Data reads
// leave it alone.
TEST_F(SpeccyDevicesTest, Interface1PagesInOnOpcodeFetchesOnly) {
  const auto machine = Make();
  LoggingDevice& interface1 = Attach(*machine, PeripheralType::zx_if1);
  std::vector<std::uint8_t> rom(0x2000, 0x00);
  rom[0x0008] = 0x3E;  // LD A,0x77
  rom[0x0009] = 0x77;
  rom[0x0100] = 0x32;  // LD (0x5C3A),A
  rom[0x0101] = 0x3A;
  rom[0x0102] = 0x5C;
  interface1.WithROM(rom);

  const std::vector<std::uint8_t> peek{0x3A, 0x08, 0x00};  // LD A,(0x0008)
  Snippet dataRead(*machine, 0x8000, peek);
  dataRead.StepAt(0);
  EXPECT_EQ(interface1.GetPagingState(), 0);
  EXPECT_EQ(machine->GetZ80().af >> 8, machine->GetROMs().front().image[8]);

  const std::vector<std::uint8_t> restart{0xCF};  // RST 8
  Snippet call(*machine, 0x8000, restart);
  machine->GetZ80().sp = 0x9000;
  call.StepAt(0);
  call.StepAt(100);
  EXPECT_EQ(interface1.GetPagingState(), 1);
  EXPECT_EQ(machine->GetZ80().af >> 8, 0x77);

  // Its own code setting ERR_NR is noted as the Interface 1 ROM's.
  machine->GetZ80().pc = 0x0100;
  call.StepAt(200);
  EXPECT_EQ(machine->GetERRNRWriterROM(), ROMPage::zx_if1);

  machine->GetZ80().pc = 0x0700;
  call.StepAt(300);
  EXPECT_EQ(interface1.GetPagingState(), 0);
}

// Joysticks played as keys: every controller whose profile plays one kind
// presses that kind's keys.
TEST_F(SpeccyTest, KeyboardMappedJoysticksPressTheirKeys) {
  ProfileManager& profiles = ProfileManager::Instance();
  ControllerProfile pad;
  pad.joystick = EmulatedJoystick::sinclair_if2_port_2;
  ProfileManager::Slot& slot = profiles.GetSlot(ControllerType::controller_1);
  ControllerProfile* const saved = slot.profile;
  slot.profile = &pad;

  const auto machine = Make();
  InputState input;
  input.frame = 1;
  input.joysticks[1] = 0x11;  // left and fire: 1 and 5
  input.joysticks[2] = 0x04;  // a controller without a profile: nothing
  machine->SetInputState(&input);
  EXPECT_EQ(machine->ReadPort(0xF7FE), 0xEE);  // half-row A11: 1 (bit 0) and 5 (bit 4)
  EXPECT_EQ(machine->ReadPort(0xEFFE), 0xFF);
  pad.joystick = EmulatedJoystick::cursor;
  input.joysticks[1] = 0x08;  // down: 6
  ++input.frame;
  EXPECT_EQ(machine->ReadPort(0xEFFE), 0xEF);
  slot.profile = saved;
}

// A programmable interface presses the keys its profile names; every
// profile's buttons press its fire keys, and "Fire" sets the fire bit that
// the joystick kinds then play as their own key.
TEST_F(SpeccyTest, InputProfilesPressTheirNamedKeys) {
  ControllerProfile keys;
  ASSERT_EQ(keys.ParseKeys(false, "Left:Q,Right:W,Up:Enter,Down:Caps Shift,B1:M,B2:Fire,B3:Z"), Status::ok);
  ControllerProfile pad;  // fire key M
  pad.joystick = EmulatedJoystick::sinclair_if2_port_2;
  const modeltest::LentProfiles lent(keys, pad);

  const auto machine = Make();
  InputState input;
  machine->SetInputState(&input);
  const auto read = [&](std::uint16_t port) {
    ++input.frame;
    return machine->ReadPort(port);
  };
  struct Case {
    EmulatedJoystick kind;
    std::uint16_t joystick;
    std::uint32_t buttons;
    std::uint16_t port;
    std::uint8_t expected;
  };
  const Case cases[] = {
      // Not a programmable interface: the keyboard's entry does nothing.
      {EmulatedJoystick::none, 0x01, 0x1, 0xFBFE, 0xFF},
      {EmulatedJoystick::comcon, 0x01, 0x0, 0xFBFE, 0xFE},  // left: Q
      {EmulatedJoystick::comcon, 0x03, 0x0, 0xFBFE, 0xFC},  // left and right: Q W
      {EmulatedJoystick::comcon, 0x04, 0x0, 0xBFFE, 0xFE},  // up: Enter
      {EmulatedJoystick::comcon, 0x08, 0x0, 0xFEFE, 0xFE},  // down: Caps Shift
      {EmulatedJoystick::comcon, 0x10, 0x0, 0x7FFE, 0xFB},  // fire is button 1: M
      {EmulatedJoystick::comcon, 0x00, 0x4, 0xFEFE, 0xFD},  // button 3: Z
      {EmulatedJoystick::comcon, 0x00, 0x2, 0x7FFE, 0xFF},  // button 2 sets fire only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "joystick " << c.joystick << " buttons " << c.buttons);
    keys.joystick = c.kind;
    input.joysticks = {c.joystick, 0, 0};
    input.buttons = {c.buttons, 0, 0};
    EXPECT_EQ(read(c.port), c.expected);
  }
  // A controller playing a joystick kind: fire presses the kind's fire key
  // (5 on the Sinclair port 2) and the profile's fire key M.
  keys.joystick = EmulatedJoystick::none;
  input.joysticks = {0, 0x10, 0};
  input.buttons = {0, 0, 0};
  EXPECT_EQ(read(0xF7FE), 0xEF);
  EXPECT_EQ(read(0x7FFE), 0xFB);
}

}  // namespace
