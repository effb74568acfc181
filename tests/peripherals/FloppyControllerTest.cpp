// The +3's disk controller driven through its two registers as the CPU drives
// it: command bytes in, sector data through the data register, result bytes
// out, seeks finished at frame ends, overruns measured in T-states. Disks are
// small built images loaded from scratch files.
#include "peripherals/disk/FloppyController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/DataSource.h"
#include "machine/MachineTestSupport.h"
#include "machine/ObserverEvents.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using machinetest::FakeHost;
using machinetest::Layout;
using machinetest::TestMachine;

struct Sector {
  std::uint8_t c = 0, h = 0, r = 1, n = 2;
  std::uint8_t st1 = 0, st2 = 0;
  std::uint8_t fill = 0;
};

struct Track {
  std::uint8_t track = 0;
  std::vector<Sector> sectors;
};

// An extended one-sided image of `tracks` tracks; the listed tracks carry the
// given sectors (512 bytes each, all `fill`), the others 9 plain sectors
// whose bytes are track + R.
Bytes BuildImage(std::uint8_t tracks, const std::vector<Track>& special = {}) {
  const std::string signature = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
  Bytes image(0x100, 0);
  std::copy(signature.begin(), signature.end(), image.begin());
  image[0x30] = tracks;
  image[0x31] = 1;
  for (std::uint8_t t = 0; t < tracks; ++t) {
    std::vector<Sector> sectors;
    bool listed = false;
    for (const Track& track : special) {
      if (track.track == t) {
        sectors = track.sectors;
        listed = true;
      }
    }
    if (!listed) {
      for (std::uint8_t r = 1; r <= 9; ++r) sectors.push_back({t, 0, r, 2, 0, 0, static_cast<std::uint8_t>(t + r)});
    }
    Bytes block(0x100, 0);
    const std::string info = "Track-Info\r\n";
    std::copy(info.begin(), info.end(), block.begin());
    block[0x10] = t;
    block[0x14] = 2;
    block[0x15] = static_cast<std::uint8_t>(sectors.size());
    block[0x16] = 0x4E;
    block[0x17] = 0xE5;
    for (std::size_t s = 0; s < sectors.size(); ++s) {
      const Sector& sector = sectors[s];
      const std::uint8_t entry[] = {sector.c, sector.h, sector.r, sector.n, sector.st1, sector.st2, 0x00, 0x02};
      std::copy(std::begin(entry), std::end(entry), block.begin() + 0x18 + 8 * s);
      block.insert(block.end(), 512, sector.fill);
    }
    image[0x34 + t] = static_cast<std::uint8_t>(block.size() / 256);
    image.insert(image.end(), block.begin(), block.end());
  }
  return image;
}

class FloppyControllerTest : public ::testing::Test {
 protected:
  FloppyControllerTest() { fdc.GetUnit(0).present = true; }

  // Puts the image into unit 0 from a scratch file.
  void Insert(const Bytes& image, bool writeProtected = false, std::uint8_t unit = 0) {
    const auto path = scratch / ("disk" + std::to_string(files++) + ".dsk");
    testsupport::WriteAll(path, image);
    ASSERT_EQ(fdc.InsertDisk(unit, std::make_shared<DataSource>(path.string())), Status::ok);
    fdc.GetUnit(unit).image.SetWriteProtected(writeProtected);
  }

  void Send(const Bytes& bytes) {
    for (const std::uint8_t byte : bytes) fdc.WriteData(byte);
  }

  // Execution-phase data for the CPU: every byte the controller offers.
  Bytes ReadExecutionData() {
    Bytes data;
    while ((fdc.ReadMainStatus() & 0xE0) == 0xE0) data.push_back(fdc.ReadData());
    return data;
  }

  // The result bytes, after which the controller is in standby.
  Bytes ReadResult() {
    Bytes result;
    while (fdc.GetPhase() == FloppyController::Phase::result && (fdc.ReadMainStatus() & 0xC0) == 0xC0) {
      result.push_back(fdc.ReadData());
    }
    return result;
  }

  void Advance(std::uint64_t tStates) {
    machine.AddAbsoluteTStates(tStates);
    fdc.Update(machine.GetTotalTStates());
  }

  void MotorOnAndCollectReady() {
    fdc.SetMotor(true);
    Send({0x08});
    ReadResult();
  }

  FakeHost host;
  TestMachine machine{host, Layout::spectrum48};
  FloppyController fdc{machine, 1};
  testsupport::TempDir scratch;
  int files = 0;
};

Bytes ReadCommand(std::uint8_t command, std::uint8_t c, std::uint8_t r, std::uint8_t eot) {
  return {command, 0x00, c, 0x00, r, 0x02, eot, 0x2A, 0xFF};
}

TEST_F(FloppyControllerTest, RegistersFollowTheCommandPhases) {
  EXPECT_EQ(fdc.ReadMainStatus(), 0x80);
  Send({0x03, 0xAF});
  EXPECT_EQ(fdc.ReadMainStatus(), 0x90);
  Send({0x03});
  EXPECT_EQ(fdc.ReadMainStatus(), 0x80);
  EXPECT_EQ(fdc.GetStepTime(), std::uint64_t{machine.GetTiming().clockHz} * 6 / 1000);  // SRT 0xA: 6 ms
  EXPECT_FALSE(fdc.IsDMAMode());

  // Nothing to report, and codes that are no command: the invalid response.
  for (const std::uint8_t first : {0x08, 0x00, 0x01, 0x1F}) {
    Send({first});
    EXPECT_EQ(fdc.ReadMainStatus(), 0xD0) << int(first);
    EXPECT_EQ(ReadResult(), Bytes{0x80}) << int(first);
    EXPECT_EQ(fdc.ReadMainStatus(), 0x80);
  }
  // Read Data with its flag bits still wants eight more bytes; reads with
  // nothing to give are 0xFF and stray data bytes are dropped.
  Send({0x46});
  for (int i = 0; i < 7; ++i) fdc.WriteData(0);
  EXPECT_EQ(fdc.ReadMainStatus(), 0x90);
  EXPECT_EQ(fdc.ReadData(), 0xFF);
}

TEST_F(FloppyControllerTest, SeekStepsAtFrameEndsAndKeepsBusyBitsOfUnitsStillSeeking) {
  fdc.GetUnit(1).present = true;
  Insert(BuildImage(40));
  Send({0x03, 0xAF, 0x03});
  MotorOnAndCollectReady();
  const std::uint64_t step = fdc.GetStepTime();
  Send({0x0F, 0x00, 10});
  Send({0x0F, 0x01, 30});
  EXPECT_EQ(fdc.ReadMainStatus() & 0x03, 0x03);
  Advance(step * 11 - 1);
  EXPECT_EQ(fdc.GetUnit(0).headPosition, 10);
  EXPECT_EQ(fdc.GetUnit(0).activity, FloppyDrive::Activity::seeking);
  Advance(1);
  EXPECT_EQ(fdc.GetUnit(0).activity, FloppyDrive::Activity::idle);
  // Unit 0's seek is collected while unit 1 is still stepping: its busy bit
  // stays until its own seek ends.
  Send({0x08});
  EXPECT_EQ(ReadResult(), (Bytes{0x20, 10}));
  EXPECT_EQ(fdc.ReadMainStatus(), 0x82);
  Advance(step * 20);
  Send({0x08});
  EXPECT_EQ(ReadResult(), (Bytes{0x21, 30}));
  EXPECT_EQ(fdc.ReadMainStatus(), 0x80);

  // A data command while a unit seeks is refused.
  Send({0x0F, 0x00, 0});
  Send(ReadCommand(0x46, 0, 1, 9));
  EXPECT_EQ(ReadResult(), Bytes{0x80});
}

TEST_F(FloppyControllerTest, RecalibrateFromTrack79GivesUpAfter78Steps) {
  Insert(BuildImage(40));
  MotorOnAndCollectReady();
  fdc.GetUnit(0).headPosition = 79;
  Send({0x07, 0x00});
  Advance(fdc.GetStepTime() * 100);
  Send({0x08});
  EXPECT_EQ(ReadResult(), (Bytes{0x70, static_cast<std::uint8_t>(256 - 78)}));
  EXPECT_EQ(fdc.GetUnit(0).headPosition, 1);
  Send({0x07, 0x00});
  Advance(fdc.GetStepTime() * 3);
  Send({0x08});
  EXPECT_EQ(ReadResult(), (Bytes{0x20, 0}));
  EXPECT_EQ(fdc.GetUnit(0).headPosition, 0);

  // Without the motor a seek fails at once, to be collected all the same.
  fdc.SetMotor(false);
  Send({0x08});
  ReadResult();
  Send({0x0F, 0x00, 5});
  Send({0x08});
  EXPECT_EQ(ReadResult(), (Bytes{0x68, 0}));
}

TEST_F(FloppyControllerTest, MotorAndDiskMakeTheUnitReadyWithAnInterrupt) {
  Insert(BuildImage(1));
  fdc.SetMotor(true);
  EXPECT_TRUE(fdc.GetUnit(0).ready);
  Send({0x08});
  EXPECT_EQ(ReadResult(), (Bytes{0xC0, 0}));
  Send({0x04, 0x00});
  EXPECT_EQ(ReadResult(), Bytes{0x30});
  Send({0x04, 0x02});  // unit 2 is unit 0 through the mask
  EXPECT_EQ(ReadResult(), Bytes{0x30});
  fdc.GetUnit(0).image.SetWriteProtected(true);
  Send({0x04, 0x00});
  EXPECT_EQ(ReadResult(), Bytes{0x70});
}

TEST_F(FloppyControllerTest, ReadDataTransfersSectorsToTheEndOfTheCylinder) {
  Insert(BuildImage(2));
  Send(ReadCommand(0x66, 0, 1, 9));
  const Bytes data = ReadExecutionData();
  ASSERT_EQ(data.size(), 9u * 512);
  for (std::uint8_t r = 1; r <= 9; ++r) EXPECT_EQ(data[(r - 1) * 512 + 100], r) << int(r);
  EXPECT_EQ(ReadResult(), (Bytes{0x40, 0x80, 0x00, 0, 0, 9, 2}));
  const auto& events = host.notifications;
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& n) { return n.event == static_cast<std::uint32_t>(ObserverEvent::DiskWritten); }),
            9);
}

// One data command against one track; what it transfers and its result.
struct EdgeCase {
  const char* name;
  std::vector<Sector> sectors;  // track 0; empty: the track is absent
  Bytes command;
  bool insert = true;
  bool writeProtected = false;
  std::vector<std::uint8_t> sectorsRead;  // the fill bytes of the sectors transferred, in order
  Bytes result;                           // ST0, ST1, ST2, C, H, R, N
};

std::vector<Sector> Plain(std::initializer_list<std::uint8_t> rs) {
  std::vector<Sector> sectors;
  for (const std::uint8_t r : rs) sectors.push_back({0, 0, r, 2, 0, 0, static_cast<std::uint8_t>(0x10 + r)});
  return sectors;
}

std::vector<Sector> WithSector(std::vector<Sector> sectors, std::size_t index, Sector replacement) {
  sectors[index] = replacement;
  return sectors;
}

TEST_F(FloppyControllerTest, DataCommandEdgeCases) {
  const std::vector<EdgeCase> cases = {
      {"end of track", Plain({1, 2, 3}), ReadCommand(0x46, 0, 2, 3), true, false, {0x12, 0x13},
       {0x40, 0x80, 0x00, 0, 0, 3, 2}},
      {"no such sector", Plain({1, 2, 3}), ReadCommand(0x46, 0, 10, 10), true, false, {},
       {0x40, 0x04, 0x00, 0, 0, 10, 2}},
      {"wrong cylinder", WithSector(Plain({1, 2, 3}), 1, {5, 0, 2, 2, 0, 0, 0x55}), ReadCommand(0x46, 0, 2, 3), true,
       false, {}, {0x40, 0x04, 0x10, 0, 0, 2, 2}},
      {"bad cylinder", WithSector(Plain({1, 2, 3}), 1, {0xFF, 0, 2, 2, 0, 0, 0x55}), ReadCommand(0x46, 0, 2, 3),
       true, false, {}, {0x40, 0x04, 0x12, 0, 0, 2, 2}},
      {"missing address mark", {}, ReadCommand(0x46, 0, 1, 9), true, false, {}, {0x40, 0x01, 0x00, 0, 0, 1, 2}},
      {"single density", Plain({1, 2}), ReadCommand(0x06, 0, 1, 2), true, false, {},
       {0x40, 0x01, 0x00, 0, 0, 1, 2}},
      {"deleted mark without SK", WithSector(Plain({1, 2, 3}), 1, {0, 0, 2, 2, 0, 0x40, 0x22}),
       ReadCommand(0x46, 0, 1, 3), true, false, {0x11, 0x22}, {0x00, 0x00, 0x40, 0, 0, 2, 2}},
      {"deleted mark with SK", WithSector(Plain({1, 2, 3, 4}), 1, {0, 0, 2, 2, 0, 0x40, 0x22}),
       ReadCommand(0x66, 0, 1, 4), true, false, {0x11, 0x13, 0x14}, {0x40, 0x80, 0x40, 0, 0, 4, 2}},
      {"deleted mark with SK at EOT", WithSector(Plain({1, 2, 3}), 2, {0, 0, 3, 2, 0, 0x40, 0x33}),
       ReadCommand(0x66, 0, 1, 3), true, false, {0x11, 0x12}, {0x40, 0x80, 0x40, 0, 0, 3, 2}},
      {"read deleted on plain sectors", Plain({1, 2}), ReadCommand(0x4C, 0, 1, 2), true, false, {0x11},
       {0x00, 0x00, 0x40, 0, 0, 1, 2}},
      {"write-protected disk", Plain({1, 2}), ReadCommand(0x45, 0, 1, 2), true, true, {},
       {0x48, 0x02, 0x00, 0, 0, 1, 2}},
      {"no disk", Plain({1}), ReadCommand(0x46, 0, 1, 1), false, false, {}, {0x48, 0x00, 0x00, 0, 0, 1, 2}},
      {"no disk, unit 1", Plain({1}), {0x46, 0x01, 0, 0, 1, 2, 1, 0x2A, 0xFF}, true, false, {},
       {0x49, 0x00, 0x00, 0, 0, 1, 2}},
  };
  for (const EdgeCase& test : cases) {
    SCOPED_TRACE(test.name);
    FakeHost caseHost;
    TestMachine caseMachine{caseHost, Layout::spectrum48};
    FloppyController controller{caseMachine, 1};
    controller.GetUnit(0).present = true;
    if (test.insert) {
      std::vector<Track> tracks;
      tracks.push_back({0, test.sectors});
      Bytes image = BuildImage(1, tracks);
      if (test.sectors.empty()) {
        // Track 0 left out of the file: an unformatted track.
        image.resize(0x100);
        image[0x34] = 0;
      }
      const auto path = scratch / (std::string("edge") + std::to_string(files++) + ".dsk");
      testsupport::WriteAll(path, image);
      ASSERT_EQ(controller.InsertDisk(0, std::make_shared<DataSource>(path.string())), Status::ok);
      controller.GetUnit(0).image.SetWriteProtected(test.writeProtected);
    }
    for (const std::uint8_t byte : test.command) controller.WriteData(byte);
    std::vector<std::uint8_t> fills;
    std::size_t count = 0;
    while ((controller.ReadMainStatus() & 0xE0) == 0xE0) {
      const std::uint8_t byte = controller.ReadData();
      if (count++ % 512 == 0) fills.push_back(byte);
    }
    EXPECT_EQ(count, fills.size() * 512);
    EXPECT_EQ(fills, test.sectorsRead);
    Bytes result;
    while (controller.GetPhase() == FloppyController::Phase::result) result.push_back(controller.ReadData());
    EXPECT_EQ(result, test.result);
  }
}

TEST_F(FloppyControllerTest, WrittenSectorsKeepTheirDataAndDeletedMarks) {
  Insert(BuildImage(2));
  // Write Deleted Data on sector 2, then Write Data on 3 to 4.
  Send({0x49, 0x00, 0, 0, 2, 2, 2, 0x2A, 0xFF});
  EXPECT_EQ(fdc.ReadMainStatus(), 0xB0);
  for (int i = 0; i < 512; ++i) fdc.WriteData(0xD2);
  EXPECT_EQ(ReadResult(), (Bytes{0x40, 0x80, 0x00, 0, 0, 2, 2}));
  Send({0x45, 0x00, 0, 0, 3, 2, 4, 0x2A, 0xFF});
  for (int i = 0; i < 1024; ++i) fdc.WriteData(static_cast<std::uint8_t>(i < 512 ? 0xA3 : 0xA4));
  EXPECT_EQ(ReadResult(), (Bytes{0x40, 0x80, 0x00, 0, 0, 4, 2}));
  DiskTrack* track = fdc.GetUnit(0).image.FindTrack(0, 0);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(DiskImage::FindSector(*track, 2)->st2, 0x40);
  EXPECT_EQ(DiskImage::FindSector(*track, 3)->st2, 0x00);
  EXPECT_EQ(DiskImage::FindSector(*track, 4)->data[511], 0xA4);
  EXPECT_TRUE(fdc.GetUnit(0).image.IsModified());

  // Reading 2 to 4 back with SK gives the two plain sectors only.
  Send(ReadCommand(0x66, 0, 2, 4));
  const Bytes data = ReadExecutionData();
  ASSERT_EQ(data.size(), 1024u);
  EXPECT_EQ(data[0], 0xA3);
  EXPECT_EQ(data[1023], 0xA4);
  EXPECT_EQ(ReadResult(), (Bytes{0x40, 0x80, 0x40, 0, 0, 4, 2}));

  // Scan Equal against sector 3's contents is satisfied at once.
  Send({0x71, 0x00, 0, 0, 3, 2, 4, 0x2A, 0xFF});
  for (int i = 0; i < 512; ++i) fdc.WriteData(0xA3);
  EXPECT_EQ(ReadResult(), (Bytes{0x00, 0x00, 0x08, 0, 0, 3, 2}));
}

TEST_F(FloppyControllerTest, FormatTrackWritesTheSectorsItIsGiven) {
  Insert(BuildImage(2));
  Send({0x4D, 0x00, 2, 9, 0x2A, 0xE5});
  std::size_t taken = 0;
  for (std::uint8_t r = 1; r <= 9 && (fdc.ReadMainStatus() & 0xE0) == 0xA0; ++r) {
    Send({0, 0, static_cast<std::uint8_t>(r + 0x40), 2});
    taken += 4;
  }
  EXPECT_EQ(taken, 36u);
  EXPECT_EQ(ReadResult(), (Bytes{0x00, 0x00, 0x00, 10, 0, 9, 2}));
  DiskTrack* track = fdc.GetUnit(0).image.FindTrack(0, 0);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->sectors.size(), 9u);
  for (const DiskSector& sector : track->sectors) {
    EXPECT_EQ(sector.data, Bytes(512, 0xE5));
    EXPECT_EQ(sector.st2, 0);
  }
  // Read ID reports the first sector that passes.
  Send({0x4A, 0x00});
  const Bytes id = ReadResult();
  ASSERT_EQ(id.size(), 7u);
  EXPECT_EQ(id[0] & 0xC0, 0);
  EXPECT_GE(id[5], 0x41);
  EXPECT_LE(id[5], 0x49);
}

TEST_F(FloppyControllerTest, ReadIdWithoutADiskReportsNotReady) {
  Send({0x4A, 0x00});
  EXPECT_EQ(ReadResult()[0], 0x48);
  Send({0x4A, 0x04});
  EXPECT_EQ(ReadResult()[0], 0x4C);
}

TEST_F(FloppyControllerTest, ReadATrackReadsSectorsInPhysicalOrder) {
  std::vector<Sector> sectors = Plain({3, 1, 2});
  sectors[2].c = 7;  // an ID that differs from the one asked for is still read
  Insert(BuildImage(1, {{0, sectors}}));
  Send({0x42, 0x00, 0, 0, 1, 2, 3, 0x2A, 0xFF});
  const Bytes data = ReadExecutionData();
  ASSERT_EQ(data.size(), 3u * 512);
  EXPECT_EQ(data[0], 0x13);
  EXPECT_EQ(data[512], 0x11);
  EXPECT_EQ(data[1024], 0x12);
  EXPECT_EQ(ReadResult(), (Bytes{0x40, 0x84, 0x00, 0, 0, 3, 2}));

  // N = 0 and DTL = 0: nothing to transfer in any sector; the command still
  // runs to EOT and gives its result.
  Send({0x42, 0x00, 0, 0, 1, 0, 3, 0x2A, 0x00});
  EXPECT_EQ(ReadExecutionData(), Bytes{});
  const Bytes result = ReadResult();
  ASSERT_EQ(result.size(), 7u);
  EXPECT_EQ(result[1] & 0x80, 0x80);
  EXPECT_EQ(fdc.GetPhase(), FloppyController::Phase::standby);
}

TEST_F(FloppyControllerTest, OverrunIsMeasuredFromWhenTheSectorsDataIsThere) {
  Insert(BuildImage(2));
  // The last data register read was long ago (a previous command's result):
  // a read started now has its full byte time.
  fdc.ReadData();
  machine.AddAbsoluteTStates(100000);
  Send(ReadCommand(0x46, 0, 1, 1));
  Advance(fdc.GetByteTimeLimit() / 2);
  EXPECT_EQ(fdc.GetPhase(), FloppyController::Phase::execution);
  EXPECT_EQ(fdc.GetByteTimeLimit(), std::uint64_t{machine.GetTiming().clockHz} * 26 / 1000000);  // MF: 26 us
  // A byte left unread for longer than the limit loses the transfer.
  fdc.ReadData();
  Advance(fdc.GetByteTimeLimit() + 1);
  EXPECT_EQ(ReadResult(), (Bytes{0x40, 0x10, 0x00, 0, 0, 1, 2}));

  // The same for a write that waits for its data.
  Send({0x45, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF});
  Advance(fdc.GetByteTimeLimit() + 1);
  EXPECT_EQ(ReadResult(), (Bytes{0x40, 0x10, 0x00, 0, 0, 1, 2}));
}

TEST_F(FloppyControllerTest, InsertDiskRefusals) {
  const auto path = scratch / "one.dsk";
  testsupport::WriteAll(path, BuildImage(1));
  const auto source = [&path] { return std::make_shared<DataSource>(path.string()); };
  EXPECT_EQ(fdc.InsertDisk(4, source()), Status::bad_param);
  EXPECT_EQ(fdc.InsertDisk(2, source()), Status::not_found);
  fdc.SetMotor(true);
  EXPECT_EQ(fdc.InsertDisk(0, source()), Status::device_busy);
  fdc.SetMotor(false);
  fdc.GetUnit(1).present = true;
  ASSERT_EQ(fdc.InsertDisk(1, source()), Status::ok);
  EXPECT_EQ(fdc.InsertDisk(0, source()), Status::in_use);
  // In the middle of a command (unit 1 reading) a disk cannot go in; after
  // a reset it can.
  Send({0x46, 0x01, 0, 0, 1, 2, 1, 0x2A, 0xFF});
  ASSERT_EQ(fdc.GetPhase(), FloppyController::Phase::execution);
  EXPECT_EQ(fdc.InsertDisk(0, source()), Status::device_busy);
  fdc.Reset();
  EXPECT_EQ(fdc.ReadMainStatus(), 0x80);
  EXPECT_EQ(fdc.GetUnit(1).activity, FloppyDrive::Activity::idle);
  const auto broken = scratch / "broken.dsk";
  testsupport::WriteAll(broken, Bytes(100, 0x41));
  EXPECT_NE(fdc.InsertDisk(0, std::make_shared<DataSource>(broken.string())), Status::ok);
  EXPECT_FALSE(fdc.GetUnit(0).image.IsInserted());
}

// Whatever a program writes, the controller keeps its registers answering:
// random streams of command and data bytes, reads and passing time, on a disk
// with odd sectors, never overrun a buffer (the sanitizers watch) nor leave
// it unable to come back to standby.
TEST_F(FloppyControllerTest, RandomTrafficLeavesTheControllerSound) {
  std::vector<Sector> odd = Plain({1, 2, 3});
  odd[0].n = 0;
  odd[1] = {0xFF, 1, 2, 6, 0x21, 0x61, 0x77};
  Insert(BuildImage(3, {{1, odd}}));
  fdc.SetMotor(true);
  std::mt19937 random(29);
  const std::uint8_t firstBytes[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x0F, 0x11,
                                     0x19, 0x1D, 0x46, 0x66, 0xC6, 0x42, 0x45, 0x4D, 0xE6, 0x00};
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t pick = random() % 8;
    if (pick == 0) {
      fdc.WriteData(firstBytes[random() % sizeof firstBytes]);
    } else if (pick < 4) {
      fdc.WriteData(static_cast<std::uint8_t>(random()));
    } else if (pick < 7) {
      for (int i = 0; i < 600; ++i) fdc.ReadData();
    } else {
      Advance(random() % 200000);
    }
    (void)fdc.ReadMainStatus();
  }
  // Whatever state it was left in: data in or out, or a result, and then
  // standby again.
  for (int i = 0; i < 70000 && fdc.GetPhase() != FloppyController::Phase::standby; ++i) {
    const std::uint8_t status = fdc.ReadMainStatus();
    if ((status & 0xC0) == 0xC0) {
      fdc.ReadData();
    } else if ((status & 0xC0) == 0x80) {
      fdc.WriteData(0);
    } else {
      Advance(1000);
    }
  }
  EXPECT_EQ(fdc.GetPhase(), FloppyController::Phase::standby);
}

}  // namespace
