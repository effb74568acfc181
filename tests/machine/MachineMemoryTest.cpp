// The page tables and memory maps of the machine base.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "support/TestData.h"

namespace {

using machinetest::FakeHost;
using machinetest::FakePeripheral;
using machinetest::Layout;
using machinetest::TestMachine;

// The SHA-1 that the system's sha1sum gives for the bytes.
std::string Sha1sum(const std::vector<std::uint8_t>& bytes) {
  // The bytes go through a temporary file because the tool is run by the shell and takes a file
  // name. The first 40 characters of its output are the digest in hex; the file name that follows
  // is left unread. If the pipe cannot be opened, the returned text cannot equal a digest, so the
  // calling test fails with a readable reason.
  testsupport::TempDir dir;
  const auto file = dir / "bytes.bin";
  testsupport::WriteAll(file, bytes);
  const std::string command = "sha1sum '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char digest[41] = {};
  // The string is built from the count actually read, so a tool that prints nothing gives an empty
  // string and not 40 zero bytes.
  const std::size_t got = std::fread(digest, 1, 40, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

// Fills a buffer so that a read from the wrong place shows up. Since 7 * 256 is a multiple of 256,
// n * 7 alone would repeat in each run of 256 bytes; adding n >> 8 shifts every run by one. With
// seed 3, byte 0 is 3, byte 1 is 10 and byte 256 is 4. The 64 blocks of a 64 KiB pattern therefore
// start with 64 different values.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t n = 0; n < size; ++n) bytes[n] = static_cast<std::uint8_t>((n * 7 + seed + (n >> 8)) & 0xFF);
  return bytes;
}

// Keeps the host and the devices that a test has prepared but not yet attached. The machines are
// locals of the test bodies, so they are gone before the host they refer to.
class MachineMemoryTest : public ::testing::Test {
 protected:
  // Devices are made by the test and handed out by the host's factory.
  FakePeripheral& Offer(PeripheralType type) {
    // Offering the same type again destroys a device still waiting here. The returned reference
    // stays good after attaching, because moving the unique_ptr does not move the device itself.
    offered[static_cast<std::size_t>(type)] = std::make_unique<FakePeripheral>(type);
    return *offered[static_cast<std::size_t>(type)];
  }
  MachineMemoryTest() {
    host.factory = [this](Machine&, PeripheralType type, const std::optional<int>&) {
      // The device is moved out, so ownership passes to the caller and a second request for the
      // same type gets null unless another one was offered.
      return std::unique_ptr<MachinePeripheral>(std::move(offered[static_cast<std::size_t>(type)]));
    };
  }
  // Reads through the machine's current mapping, one byte per address, so the result shows what
  // the CPU's addresses hold and touches each mapped page. The counter is wider than 16 bits
  // because a 16-bit one would wrap to 0 before reaching 0x10000.
  std::vector<std::uint8_t> AddressSpace(const Machine& machine) {
    std::vector<std::uint8_t> bytes(0x10000);
    for (std::size_t a = 0; a < bytes.size(); ++a) bytes[a] = machine.ReadByte(static_cast<std::uint16_t>(a));
    return bytes;
  }

  FakeHost host;
  std::unique_ptr<FakePeripheral> offered[kPeripheralSlotCount];
};

TEST_F(MachineMemoryTest, WithNothingMappedEveryAddressReadsFFAndWritesVanish) {
  TestMachine machine(host, Layout::flat);
  // Changing the map list does not by itself change the page tables; ApplyMemoryMaps builds them
  // from the list.
  machine.OwnMemoryMap().clear();
  machine.ApplyMemoryMaps();
  // The step of 0x123 (291) is well under the block size of 1024, so each of the 64 blocks gets at
  // least three writes.
  for (std::uint32_t a = 0; a < 0x10000; a += 0x123) machine.WriteByte(static_cast<std::uint16_t>(a), 0x5A);
  EXPECT_EQ(AddressSpace(machine), std::vector<std::uint8_t>(0x10000, 0xFF));
  for (std::size_t block = 0; block < 64; ++block) {
    EXPECT_EQ(machine.GetBlockROM(block), ROMPage::any);
    EXPECT_EQ(machine.GetBlockRAM(block), RAMPage::any);
    // Unmapped writes need somewhere to land. They go to one shared page that is not the one
    // unmapped reads come from, or the 0x5A bytes would be read back in place of 0xFF.
    EXPECT_EQ(machine.GetWritePage(block), machine.GetDiscardWritePage());
  }
  EXPECT_EQ(machine.GetPagedROM(), ROMPage::any);
  // The RAM behind the old map saw none of those writes.
  EXPECT_EQ(machine.GetRAM(), std::vector<std::uint8_t>(0x10000, 0x00));
}

TEST_F(MachineMemoryTest, WindowsMapWholeBlocksAndWrapPastFFFF) {
  struct Case {
    std::uint16_t start, length;
    std::vector<std::size_t> blocks;  // blocks mapped, in window order
  };
  // A block number is the address divided by 1024. 0x4000 is block 16, and 0x4400 bytes make 17
  // blocks, 16 to 32. 0xF000 is block 60 and 0x2000 bytes make 8 blocks, so four fit below the top
  // and four go on from block 0. 0x4200 lies inside block 16, so its two blocks are 16 and 17.
  const Case cases[] = {
      {0x4000, 0x03FF, {}},                                     // under one block: ignored
      {0x4000, 0x4400, [] {
         std::vector<std::size_t> b;
         for (std::size_t n = 16; n <= 32; ++n) b.push_back(n);
         return b;
       }()},                                                    // 17 blocks
      {0xF000, 0x2000, {60, 61, 62, 63, 0, 1, 2, 3}},           // runs on at 0x0000
      {0x4200, 0x0800, {16, 17}},                               // start taken down to its block
  };
  TestMachine machine(host, Layout::flat);
  std::vector<std::vector<std::uint8_t>> windows;  // outlive the map that points at them
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " length " << c.length);
    // Growing the outer vector moves the inner vectors but leaves their bytes where they are, so
    // the map of the previous case still points at live memory until it is replaced below. The
    // reference itself holds until the next emplace_back.
    std::vector<std::uint8_t>& window = windows.emplace_back(Pattern(c.length, c.start));
    machine.OwnMemoryMap() = {MemoryMapEntry::RAMWindow(c.start, c.length, window.data(), RAMPage::page_3)};
    machine.ApplyMemoryMaps();
    std::vector<bool> mapped(64, false);
    // The index i counts blocks within the window, and block is where that piece appears in the
    // address space. In the wrapping case i = 4 is block 0, so address 0x0000 must show window
    // byte 4096.
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      const std::size_t block = c.blocks[i];
      mapped[block] = true;
      const std::uint16_t base = static_cast<std::uint16_t>(block * 1024);
      EXPECT_EQ(machine.ReadByte(base), window[i * 1024]) << "block " << block;
      // Checking the last byte as well as the first shows that the page spans the whole block.
      EXPECT_EQ(machine.ReadByte(base + 1023), window[i * 1024 + 1023]) << "block " << block;
      // The write must reach the window's own buffer, not a copy held by the machine.
      machine.WriteByte(base + 5, 0xA5);
      EXPECT_EQ(window[i * 1024 + 5], 0xA5) << "block " << block;
      EXPECT_EQ(machine.GetBlockRAM(block), RAMPage::page_3);
    }
    // The remaining blocks are compared by page pointer, which also proves that nothing is left
    // over from the case before. For the window under one block this covers all 64.
    for (std::size_t block = 0; block < 64; ++block) {
      if (!mapped[block]) {
        EXPECT_EQ(machine.GetReadPage(block), Machine::UnmappedReadPage()) << "block " << block;
      }
    }
  }
}

TEST_F(MachineMemoryTest, ASpectrum48MapProtectsItsROM) {
  TestMachine machine(host, Layout::spectrum48);
  // A copy, taken before the writes; a reference would compare the ROM with itself.
  const std::vector<std::uint8_t> rom = machine.GetROMs()[0].image;
  std::vector<std::uint8_t> data = Pattern(0x10000, 3);
  // The returned count includes the 0x4000 bytes aimed at ROM, although they change nothing there.
  EXPECT_EQ(machine.WriteMemoryBlock(data, 0x0000), 0x10000u);
  EXPECT_EQ(machine.GetROMs()[0].image, rom);
  const std::vector<std::uint8_t> space = AddressSpace(machine);
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), space.begin()));
  EXPECT_TRUE(std::equal(data.begin() + 0x4000, data.end(), space.begin() + 0x4000));
  // Block 16 starts at 0x4000 and block 63 at 0xFC00, so these look at the lowest and the highest
  // RAM page of the map.
  EXPECT_EQ(machine.GetBlockROM(0), ROMPage::zx_48k);
  EXPECT_EQ(machine.GetBlockRAM(16), RAMPage::page_5);
  EXPECT_EQ(machine.GetBlockRAM(63), RAMPage::page_0);
  EXPECT_EQ(machine.GetPagedROM(), ROMPage::zx_48k);
  // PeekWord and block writes run on past 0xFFFF to 0x0000 (ROM here).
  EXPECT_EQ(machine.PeekWord(0xFFFF), machine.ReadByte(0xFFFF) | (rom[0] << 8));
  const std::vector<std::uint8_t> two{0x11, 0x22};
  // 0x11 goes to the last RAM byte. 0x22 wraps to 0x0000, where the ROM drops it.
  machine.WriteMemoryBlock(two, 0xFFFF);
  EXPECT_EQ(machine.ReadByte(0xFFFF), 0x11);
  EXPECT_EQ(machine.ReadByte(0x0000), rom[0]);
}

TEST_F(MachineMemoryTest, PagedInDevicesLieOverTheMapInTypeOrder) {
  TestMachine machine(host, Layout::spectrum48);
  // Attached in the other order: the type decides, not the attaching.
  FakePeripheral& multiface = Offer(PeripheralType::multiface);
  // The Multiface covers 0x0000 to 0x1FFF with ROM and 0x2000 to 0x3FFF with RAM. Interface 1
  // covers just the first half, so the two compete at 0x0000 and not at 0x2000.
  multiface.WithROM(0x0000, 0x2000, 0xDD, ROMPage::mf1).WithRAM(0x2000, 0x2000, 0xEE, RAMPage::page_mf);
  FakePeripheral& if1 = Offer(PeripheralType::zx_if1);
  if1.WithROM(0x0000, 0x2000, 0x44, ROMPage::zx_if1);
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::multiface, true));
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, true));
  auto* mf = static_cast<FakePeripheral*>(machine.GetPeripheral(PeripheralType::multiface));
  auto* i1 = static_cast<FakePeripheral*>(machine.GetPeripheral(PeripheralType::zx_if1));
  // The table below expects this byte at 0x2000 as well, so the test ROM must hold the same value
  // at both addresses.
  const std::uint8_t romByte = machine.GetROMs()[0].image[0];

  struct Case {
    std::uint8_t mfState, if1State;
    std::uint8_t at0000, at2000;
    ROMPage rom0;
    RAMPage ram2000;
  };
  const Case cases[] = {
      {0, 0, romByte, romByte, ROMPage::zx_48k, RAMPage::any},
      {0, 1, 0x44, romByte, ROMPage::zx_if1, RAMPage::any},
      {1, 0, 0xDD, 0xEE, ROMPage::mf1, RAMPage::page_mf},
      {1, 1, 0xDD, 0xEE, ROMPage::mf1, RAMPage::page_mf},  // type 13 wins over type 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "multiface " << int{c.mfState} << ", interface 1 " << int{c.if1State});
    // The paging state is read when the maps are applied, so both devices are set first and the
    // tables are rebuilt once for the pair.
    mf->pagingState = c.mfState;
    i1->pagingState = c.if1State;
    machine.ApplyMemoryMaps();
    EXPECT_EQ(machine.ReadByte(0x0000), c.at0000);
    EXPECT_EQ(machine.ReadByte(0x2000), c.at2000);
    EXPECT_EQ(machine.GetBlockROM(0), c.rom0);
    // Block 8 starts at 0x2000. It reports no RAM page while the machine's ROM shows there.
    EXPECT_EQ(machine.GetBlockRAM(8), c.ram2000);
    EXPECT_EQ(machine.GetPagedROM(), c.rom0);
    // 0x4000 lies outside both devices' windows, so the machine's own RAM must show through in all
    // four states.
    EXPECT_EQ(machine.ReadByte(0x4000), machine.GetRAM()[0]);
  }
  // The Multiface's RAM takes writes while paged in.
  machine.WriteByte(0x2001, 0x77);
  EXPECT_EQ(mf->ram[1], 0x77);
}

TEST_F(MachineMemoryTest, PagedReadsFindTheNamedPage) {
  TestMachine machine(host, Layout::spectrum48);
  Offer(PeripheralType::zx_if1).WithROM(0x0000, 0x2000, 0x44, ROMPage::zx_if1);
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if1, true));  // paged out
  // The map puts RAM page 2 at 0x8000, so this byte has a value that differs from both ROMs and
  // can be found by address alone.
  machine.WriteByte(0x8005, 0x99);
  const std::uint8_t romByte = machine.GetROMs()[0].image[5];

  // The descriptor works both ways: it names the page wanted, and after the read it names the page
  // that supplied the byte.
  struct Case {
    PageDescriptor asked;
    std::uint8_t value;
    PageDescriptor answered;
  };
  const Case cases[] = {
      // The device's ROM, though paged out.
      {{0x0005, RAMPage::any, ROMPage::zx_if1}, 0x44, {0x0005, RAMPage::any, ROMPage::zx_if1}},
      // Outside the device's window: the current mapping.
      {{0x3000, RAMPage::any, ROMPage::zx_if1}, romByte, {0x3000, RAMPage::any, ROMPage::zx_48k}},
      // No page named: the current mapping with its pages filled in.
      {{0x8005, RAMPage::any, ROMPage::any}, 0x99, {0x8005, RAMPage::page_2, ROMPage::any}},
      {{0x0005, RAMPage::any, ROMPage::any}, romByte, {0x0005, RAMPage::any, ROMPage::zx_48k}},
      // A page nobody holds: the same.
      {{0x8005, RAMPage::page_7, ROMPage::any}, 0x99, {0x8005, RAMPage::page_2, ROMPage::any}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "address " << c.asked.address << " rom " << int(c.asked.romPage) << " ram "
                                    << int(c.asked.ramPage));
    // ReadPagedByte writes its answer into the descriptor, so each call gets a copy and the table
    // row stays as it was.
    PageDescriptor where = c.asked;
    EXPECT_EQ(machine.ReadPagedByte(where), c.value);
    EXPECT_EQ(where, c.answered);
  }
  // Reading the device's ROM did not page it in.
  EXPECT_EQ(machine.ReadByte(0x0005), romByte);
}

TEST_F(MachineMemoryTest, DigestsEqualSha1sumOfTheSameBytes) {
  GLIM_REQUIRE_TOOL("sha1sum");
  TestMachine machine(host, Layout::spectrum48);
  const std::vector<std::uint8_t> ram = Pattern(0xC000, 11);
  // 48 KiB from 0x4000 fill the RAM up to 0xFFFF exactly. Offset 0 in the pattern therefore lies
  // at 0x4000, offset 0x4000 at 0x8000 and offset 0x8000 at 0xC000.
  machine.WriteMemoryBlock(ram, 0x4000);
  // A device whose one 8 KiB ROM shows twice (mirrored) and with 8 KiB of RAM.
  FakePeripheral& specmate = Offer(PeripheralType::specmate);
  specmate.rom = Pattern(0x2000, 5);
  specmate.ram = Pattern(0x2000, 9);
  // The map entries hold plain pointers into the two vectors, so the vectors are filled first and
  // must not be resized afterwards.
  specmate.map = {MemoryMapEntry::ROMWindow(0x0000, 0x2000, specmate.rom.data(), ROMPage::specmate),
                  MemoryMapEntry::ROMWindow(0x2000, 0x2000, specmate.rom.data(), ROMPage::specmate),
                  MemoryMapEntry::RAMWindow(0x8000, 0x2000, specmate.ram.data(), RAMPage::page_mf)};
  const std::vector<std::uint8_t> deviceROM = specmate.rom, deviceRAM = specmate.ram;
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::specmate, true));

  Machine::PageDigests roms;
  machine.GetROMPages(roms);
  const std::string romDigest = Sha1sum(machine.GetROMs()[0].image);
  const std::string deviceDigest = Sha1sum(deviceROM);
  // The list has one entry for each ROM window, not for each different ROM, so the mirrored one is
  // given twice. The device counts although it is attached without being paged in.
  EXPECT_EQ(roms, (Machine::PageDigests{{0, romDigest}, {19, deviceDigest}, {19, deviceDigest}}));

  Machine::PageDigests rams;
  machine.GetRAMPages(rams);
  // Takes an offset into the pattern, not an address. Page 0 at 0xC000 is offset 0x8000, page 2 at
  // 0x8000 is 0x4000, and page 5 at 0x4000 is 0.
  const auto slice = [&ram](std::size_t offset) {
    return std::vector<std::uint8_t>(ram.begin() + offset, ram.begin() + offset + 0x4000);
  };
  EXPECT_EQ(rams, (Machine::PageDigests{{0, Sha1sum(slice(0x8000))},
                                        {2, Sha1sum(slice(0x4000))},
                                        {5, Sha1sum(slice(0x0000))},
                                        {8, Sha1sum(deviceRAM)}}));
  EXPECT_EQ(machine.GetReferencedROMs(), (std::vector<std::uint8_t>{0, 19, 19}));
  EXPECT_EQ(machine.GetReferencedRAMPages(), (std::vector<std::uint8_t>{0, 2, 5, 8}));

  // Address-space digests: empty, whole, wrapping, and over unmapped blocks.
  const std::vector<std::uint8_t> space = AddressSpace(machine);
  // A length of zero is valid and gives the digest of no bytes, whatever the start.
  EXPECT_EQ(machine.GetMemorySHA1(0x1234, 0), Sha1sum({}));
  EXPECT_EQ(machine.GetMemorySHA1(0x0000, 0x10000), Sha1sum(space));
  EXPECT_EQ(machine.GetMemorySHA1(0xFFFE, 4), Sha1sum({space[0xFFFE], space[0xFFFF], space[0], space[1]}));
  // Removes the last entry of the machine's own map, which must be the one for 0xC000. The digest
  // then runs over 16 KiB of 0xFF.
  machine.OwnMemoryMap().pop_back();  // nothing at 0xC000 any more
  machine.ApplyMemoryMaps();
  EXPECT_EQ(machine.GetMemorySHA1(0xC000, 0x4000), Sha1sum(std::vector<std::uint8_t>(0x4000, 0xFF)));
}

TEST_F(MachineMemoryTest, ReplacingOrResizingABufferRemapsBeforeTheOldOneIsFreed) {
  TestMachine machine(host, Layout::spectrum48);
  // The counter goes up with each rebuild of the page tables, so the differences below tell how
  // often a call remapped by itself. The test does not call ApplyMemoryMaps here.
  const int updates = machine.mapUpdates;
  // Each step replaces a mapped buffer; reading the whole address space
  // afterwards would touch freed memory if a page still pointed into it.
  ROMImage rom;
  rom.image.assign(0x4000, 0xAA);
  rom.id = ROMPage::zx_48k;
  machine.SetROM(0, std::move(rom));
  EXPECT_EQ(AddressSpace(machine)[0x0000], 0xAA);

  machine.WriteByte(0x4000, 0x31);
  machine.ResizeRAM(0x20000, 0x77);
  const std::vector<std::uint8_t> space = AddressSpace(machine);
  EXPECT_EQ(space[0x4000], 0x31);  // the old bytes were kept
  // A write through the address space that shows up in GetRAM proves that the write pages were
  // moved too, not just the read pages.
  machine.WriteByte(0x4001, 0x32);
  EXPECT_EQ(machine.GetRAM()[1], 0x32);  // and the map points into the new block

  std::vector<ROMImage> roms(1);
  roms[0].image.assign(0x4000, 0xBB);
  roms[0].id = ROMPage::zx_48k;
  machine.SetROMs(std::move(roms));
  EXPECT_EQ(AddressSpace(machine)[0x3FFF], 0xBB);
  // SetROM, ResizeRAM and SetROMs cost one rebuild each.
  EXPECT_EQ(machine.mapUpdates, updates + 3);

  // A buffer that nothing maps is replaced without a rebuild.
  TestMachine flat(host, Layout::flat);
  const int flatUpdates = flat.mapUpdates;
  flat.SetROMs(std::vector<ROMImage>(2));
  EXPECT_EQ(flat.mapUpdates, flatUpdates);
}

TEST_F(MachineMemoryTest, DetachingAPagedInDeviceTakesItsWindowsOutFirst) {
  TestMachine machine(host, Layout::spectrum48);
  FakePeripheral& device = Offer(PeripheralType::zx_if2);
  device.WithROM(0x0000, 0x4000, 0xC9, ROMPage::zx_if2).WithRAM(0x8000, 0x2000, 0x00, RAMPage::page_chroma);
  // The device starts out paged in, but its windows are applied explicitly before the first read.
  device.pagingState = 1;
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if2, true));
  machine.ApplyMemoryMaps();
  ASSERT_EQ(machine.ReadByte(0x0000), 0xC9);
  machine.WriteByte(0x8000, 0x12);
  // Run the CPU through the device's memory too: a RET at 0x0000 after a
  // call from RAM.
  const std::vector<std::uint8_t> program{0xCD, 0x00, 0x00, 0x18, 0xFB};  // CALL 0; JR -5
  machine.WriteMemoryBlock(program, 0x6000);
  machine.cpu().pc = 0x6000;
  // The stack is in the machine's own RAM, clear of the device's window from 0x8000 to 0x9FFF, so
  // the return addresses outlive the device.
  machine.cpu().sp = 0xFF00;
  ASSERT_EQ(machine.RunFrame(), Machine::FrameStop::frameEnd);

  // No ApplyMemoryMaps follows. Detaching has to rebuild the tables itself, because the device's
  // buffers go away with it.
  ASSERT_TRUE(machine.AttachPeripheral(PeripheralType::zx_if2, false));
  const std::uint8_t romByte = machine.GetROMs()[0].image[0];
  const std::vector<std::uint8_t> space = AddressSpace(machine);
  EXPECT_EQ(space[0x0000], romByte);
  // The machine's RAM begins at 0x4000, so address 0x8000 is offset 0x4000 in it.
  EXPECT_EQ(space[0x8000], machine.GetRAM()[0x4000]);
  EXPECT_EQ(machine.GetBlockROM(0), ROMPage::zx_48k);
  machine.WriteByte(0x8000, 0x34);
  EXPECT_EQ(machine.GetRAM()[0x4000], 0x34);
  // The CPU goes on running through the machine's own memory.
  EXPECT_EQ(machine.RunFrame(), Machine::FrameStop::frameEnd);
}

}  // namespace
