// The colour boards: the Chroma 81 on a running ZX81 (its RAM windows, mode
// port and the colours the display generation takes from it), the Chroma 80
// and the ETI board as the factory builds them.
#include <gtest/gtest.h>

#include "models/ZX81TestSupport.h"
#include "peripherals/ColourBoards.h"
#include "support/TestData.h"

namespace {

using zx81test::FakeHost;

std::filesystem::path SharedROMs() { return testsupport::SharedRoot() / "roms"; }

Chroma81* AttachChroma(ZX81& machine) {
  if (!machine.AttachPeripheral(PeripheralType::chroma_81, true)) return nullptr;
  return dynamic_cast<Chroma81*>(machine.GetPeripheral(PeripheralType::chroma_81));
}

TEST(Chroma81, ModePortDecodesColourModeAndBorder) {
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/zx81.rom");
  FakeHost host;
  auto machine = zx81test::MakeZX81(host, Model::zx81, 16, SharedROMs());
  Chroma81* chroma = AttachChroma(*machine);
  ASSERT_TRUE(chroma);
  struct Case {
    std::uint8_t value;
    ChromaColourMode mode;
    std::uint8_t border;
  };
  for (const Case c : {Case{0x3A, ChromaColourMode::attribute_file, 0x0A}, Case{0x1A, ChromaColourMode::disabled, 0x0A},
                       Case{0x2A, ChromaColourMode::character_code, 0x0A}, Case{0x25, ChromaColourMode::character_code, 5}}) {
    machine->WritePort(0x7FEF, c.value);
    EXPECT_EQ(chroma->GetColourMode(), c.mode) << int(c.value);
    EXPECT_EQ(machine->GetColourMode(), static_cast<std::uint32_t>(c.mode)) << int(c.value);
    EXPECT_EQ(chroma->GetBorderColour(), c.border);
  }
  // Another port (even 0x7FEE) is not the board's.
  machine->WritePort(0x7FEE, 0x3A);
  EXPECT_EQ(chroma->GetColourMode(), ChromaColourMode::character_code);
  EXPECT_EQ(machine->ReadPort(0x7FEF), 0xDF);
  std::uint8_t value = 0x55;
  EXPECT_FALSE(chroma->ReadPort(0x7FEE, value));
  EXPECT_EQ(value, 0x55);
  // A reset clears the machine's copy of the mode.
  machine->Reset();
  EXPECT_EQ(machine->GetColourMode(), 0u);
}

// Attaching pages the RAM in at once; a reset and a RAM-size change keep it
// there; detaching gives the ROM mirror back.
TEST(Chroma81, RAMWindowsAreMappedWhileAttached) {
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/zx81.rom");
  FakeHost host;
  auto machine = zx81test::MakeZX81(host, Model::zx81, 16, SharedROMs());
  const std::uint8_t romMirror = machine->ReadByte(0x2123);
  ASSERT_TRUE(AttachChroma(*machine));
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    machine->WriteByte(0x8400, 0x42);
    EXPECT_EQ(machine->ReadByte(0xC400), 0x42);
    machine->WriteByte(0xA123, 0x99);
    EXPECT_EQ(machine->ReadByte(0x2123), 0x99);
    EXPECT_EQ(machine->ReadByte(0xE123), 0x99);
    // The colour table hides the RAM mirror at 0xC000.
    machine->WriteByte(0x4010, 0x00);
    machine->WriteByte(0xC010, 0x12);
    EXPECT_EQ(machine->ReadByte(0x4010), 0x00);
    EXPECT_EQ(machine->ReadByte(0xC010), 0x12);
  };
  check("attached");
  machine->Reset();
  check("after a reset");
  machine->SetRAMSize(2048);
  check("after a RAM-size change");
  ASSERT_TRUE(machine->AttachPeripheral(PeripheralType::chroma_81, false));
  EXPECT_EQ(machine->ReadByte(0x2123), romMirror);
}

TEST(Chroma81, ReplacingItsRAMNeedsTheExactSize) {
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/zx81.rom");
  FakeHost host;
  auto machine = zx81test::MakeZX81(host, Model::zx81, 16, SharedROMs());
  Chroma81* chroma = AttachChroma(*machine);
  ASSERT_TRUE(chroma);
  std::vector<std::uint8_t> ram(0x4000, 0x11);
  std::vector<std::uint8_t> set(1024, 0x22);
  EXPECT_EQ(chroma->SetColourRAM(std::span(ram).first(0x3FFF)), Status::bad_size);
  EXPECT_EQ(chroma->SetCharacterGeneratorRAM(std::span(set).first(1023)), Status::bad_size);
  EXPECT_EQ(machine->ReadByte(0xC000), 0xFF);  // new RAM is 0xFF
  EXPECT_EQ(chroma->SetColourRAM(ram), Status::ok);
  EXPECT_EQ(machine->ReadByte(0xC000), 0x11);
  EXPECT_EQ(chroma->SetCharacterGeneratorRAM(set), Status::ok);
  EXPECT_EQ(machine->ReadByte(0x8400), 0x22);
  EXPECT_EQ(machine->ReadByte(0xC000), 0x11);
}

// A program's colours: attribute-file mode colours each display-file cell
// from the byte 0x8000 above it; character-code mode colours by code and
// pixel row; with the colour switch off the picture stays black on white.
TEST(Chroma81, ColoursAppearInTheCanvas) {
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/zx81.rom");
  FakeHost host;
  auto machine = zx81test::MakeZX81(host, Model::zx81, 16, SharedROMs());
  ASSERT_TRUE(zx81test::RunFrames(*machine, 250));
  Chroma81* chroma = AttachChroma(*machine);
  ASSERT_TRUE(chroma);
  const std::uint16_t dfile = machine->PeekWord(0x400C);
  const auto cell = [&](int row, int column) { return static_cast<std::uint16_t>(dfile + 1 + row * 33 + column); };
  machine->WriteByte(cell(3, 4), 0x26);  // "A"
  machine->WriteByte(cell(3, 4) | 0x8000, 0x12);
  machine->WriteByte(cell(3, 5) | 0x8000, 0x1A);
  machine->WriteByte(cell(3, 6) | 0x8000, 0x92);
  for (int k = 0; k < 8; ++k) machine->WriteByte(static_cast<std::uint16_t>(0xC000 + 0x26 * 8 + k), 0x21);
  const auto attribute = [&](int row, int column) { return machine->GetScreen().Attribute(row * 8 + 2, column); };

  machine->WritePort(0x7FEF, 0x30);  // attribute file
  ASSERT_TRUE(zx81test::RunFrames(*machine, 3));
  EXPECT_EQ(attribute(3, 4), 0x38) << "colour switch off";

  chroma->SetFeatureState(PeripheralFeature::colour_board, true);
  ASSERT_TRUE(zx81test::RunFrames(*machine, 3));
  EXPECT_EQ(attribute(3, 4), 0x0A);
  EXPECT_EQ(attribute(3, 5), 0x4A);
  EXPECT_EQ(attribute(3, 6), 0x4A);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(machine->GetScreen().Attribute(3 * 8 + k, 4), 0x0A);

  machine->WritePort(0x7FEF, 0x20);  // character code
  ASSERT_TRUE(zx81test::RunFrames(*machine, 3));
  EXPECT_EQ(attribute(3, 4), 0x11);

  // The board's own character set: code 0x26's pattern from 0x8400 on.
  chroma->SetFeatureState(PeripheralFeature::character_generator, true);
  for (int k = 0; k < 8; ++k) machine->WriteByte(static_cast<std::uint16_t>(0x8400 + 0x26 * 8 + k), 0xF0);
  ASSERT_TRUE(zx81test::RunFrames(*machine, 3));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(machine->GetScreen().Bitmap(3 * 8 + k, 4), 0xF0);
}

TEST(Chroma80, AnswersItsPortAndMapsBothBuffers) {
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/zx80.rom");
  FakeHost host;
  auto machine = zx81test::MakeZX81(host, Model::zx80, 16, SharedROMs());
  std::unique_ptr<Peripheral> board = Peripheral::Create(*machine, PeripheralType::chroma_80);
  ASSERT_TRUE(board);
  std::uint8_t value = 0;
  EXPECT_TRUE(board->ReadPort(0x7FEF, value));
  EXPECT_EQ(value, 0xBF);
  EXPECT_FALSE(board->ReadPort(0x7FEE, value));
  ASSERT_EQ(board->GetMemoryMap().size(), 2u);
  EXPECT_EQ(board->GetMemoryMap()[0].start, 0xC000);
  EXPECT_EQ(board->GetMemoryMap()[1].start, 0x4000);
  EXPECT_NE(board->GetPagingState(), 0);
}

TEST(ETIColourVideo, LatchesAndPaintsCells) {
  GLIM_REQUIRE_SHARED_FILE(rom, "roms/zx81.rom");
  FakeHost host;
  auto machine = zx81test::MakeZX81(host, Model::zx81, 16, SharedROMs());
  std::unique_ptr<Peripheral> board = Peripheral::Create(*machine, PeripheralType::eti_colorvideo);
  ASSERT_TRUE(board);
  auto* eti = dynamic_cast<ETIColourVideo*>(board.get());
  ASSERT_TRUE(eti);
  const Canvas& canvas = machine->GetScreen();
  EXPECT_EQ(canvas.Attribute(100, 7), 0x04);
  EXPECT_TRUE(eti->WritePort(0x2700, 0x97));
  EXPECT_EQ(eti->GetLatch(), 0x0F);
  EXPECT_TRUE(eti->WritePort(0x2700, 0x17));
  EXPECT_EQ(eti->GetLatch(), 0x0F);
  EXPECT_TRUE(eti->WritePort(0x2421, 0x00));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(canvas.Attribute(8 + k, 1), 0x0F);
  EXPECT_EQ(canvas.Attribute(16, 1), 0x04);
  EXPECT_EQ(canvas.Attribute(8, 2), 0x04);
  EXPECT_FALSE(eti->WritePort(0x2800, 0x00));
  board->Detach();
  EXPECT_EQ(canvas.Attribute(8, 1), 0x07);
}

}  // namespace
