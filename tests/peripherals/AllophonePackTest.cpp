// The allophone pack reader: the layout it accepts, the checks that refuse a
// bad pack (with their texts), the file limits, damaged copies of a good pack,
// and the pack the build synthesises.
#include "peripherals/sound/AllophonePack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SpeechTestSupport.h"
#include "support/TestData.h"

namespace {

using speechtest::MakePack;
using speechtest::PackShape;
using speechtest::Put16;
using speechtest::Put32;

TEST(AllophonePack, ReadsEveryAllophoneOfAGoodPack) {
  PackShape shape;
  shape.count = 70;  // more than the chip's 64 is allowed
  shape.rate = 10000;
  const std::vector<std::uint8_t> bytes = MakePack(shape);
  AllophonePack pack;
  std::string error;
  ASSERT_EQ(pack.Load(bytes, error), Status::ok) << error;
  EXPECT_TRUE(pack.IsLoaded());
  EXPECT_EQ(pack.GetSampleRate(), 10000u);
  const auto table = pack.GetTable();
  ASSERT_EQ(table.size(), 70u);
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].samples.size(), 100u + i) << i;
    EXPECT_EQ(table[i].samples.front(), i + 1) << i;
    EXPECT_EQ(table[i].blockingTime, 1000u + i) << i;
  }
  // Loaded once, a pack stays: a second load changes nothing.
  ASSERT_EQ(pack.Load(MakePack(), error), Status::ok);
  EXPECT_EQ(pack.GetSampleRate(), 10000u);
  EXPECT_EQ(pack.GetTable().size(), 70u);
}

TEST(AllophonePack, RefusesBadPacksNamingTheFault) {
  const std::vector<std::uint8_t> good = MakePack();
  const auto with = [&good](auto change) {
    std::vector<std::uint8_t> bytes = good;
    change(bytes);
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, "Invalid allophone pack header"},
      {"11 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 11), "Invalid allophone pack header"},
      {"wrong magic", with([](auto& b) { b[3] = '1'; }), "Invalid allophone pack header"},
      {"63 allophones", with([](auto& b) { Put16(b, 4, 63); }), "Pack reports only 63 allphones present"},
      {"first offset past the end", with([](auto& b) { Put32(b, 12, static_cast<std::uint32_t>(b.size() + 1)); }),
       "Allophone #0 offset exceeds pack length"},
      {"offset repeated", with([](auto& b) { std::copy_n(b.begin() + 12 + 8 * 4, 4, b.begin() + 12 + 8 * 5); }),
       "Allophone #5 offset behind previous offset"},
      {"end offset past the end", with([](auto& b) { Put32(b, 12 + 8 * 64, static_cast<std::uint32_t>(b.size() + 1)); }),
       "Allophone #64 offset exceeds pack length"},
      {"sample rate 0", with([](auto& b) { Put16(b, 6, 0); }), "Allophone pack gives a sample rate of 0 Hz"},
  };
  for (const auto& c : cases) {
    AllophonePack pack;
    std::string error;
    EXPECT_NE(pack.Load(c.bytes, error), Status::ok) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_FALSE(pack.IsLoaded()) << c.what;
    EXPECT_TRUE(pack.GetTable().empty()) << c.what;
  }
}

TEST(AllophonePack, KeepsTheSampleRateOfAPackThatFailedLater) {
  std::vector<std::uint8_t> bytes = MakePack({.count = 64, .rate = 8000});
  Put16(bytes, 4, 63);
  AllophonePack pack;
  std::string error;
  ASSERT_NE(pack.Load(bytes, error), Status::ok);
  EXPECT_EQ(pack.GetSampleRate(), 8000u);
  EXPECT_FALSE(pack.IsLoaded());
}

TEST(AllophonePack, ADirectoryCutShortKeepsTheEntriesRead) {
  // The samples the entries point at lie in the header, which is allowed as
  // they lie in the file.
  const std::vector<std::uint8_t> bytes = speechtest::MakeCutShortPack(10, 11025);
  AllophonePack pack;
  std::string error;
  ASSERT_EQ(pack.Load(bytes, error), Status::ok) << error;
  ASSERT_EQ(pack.GetTable().size(), 10u);
  for (const AllophoneEntry& entry : pack.GetTable()) EXPECT_EQ(entry.samples.size(), 1u);
}

// Every prefix and every single-bit flip of the header and directory of a
// good pack: the reader returns, and whatever it accepts lies inside the bytes.
TEST(AllophonePack, DamagedCopiesNeverReadOutsideThePack) {
  const std::vector<std::uint8_t> good = MakePack({.count = 64, .rate = 11025,
                                                    .length = [](std::uint32_t i) { return 1 + i % 3; }});
  const auto check = [](const std::vector<std::uint8_t>& bytes, const std::string& what) {
    AllophonePack pack;
    std::string error;
    if (pack.Load(bytes, error) != Status::ok) {
      EXPECT_FALSE(error.empty()) << what;
      return;
    }
    for (const AllophoneEntry& entry : pack.GetTable()) {
      // The pack keeps its own copy: its entries lie inside it.
      EXPECT_FALSE(entry.samples.empty()) << what;
      EXPECT_LE(entry.samples.size(), bytes.size()) << what;
    }
  };
  for (std::size_t length = 0; length < good.size(); ++length) {
    const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    check(prefix, "prefix " + std::to_string(length));
    AllophonePack pack;
    std::string error;
    // Cut before the first entry's end offset: no table can come of it.
    if (length < 12 + 8 + 4 + 4) {
      EXPECT_NE(pack.Load(prefix, error), Status::ok) << length;
    }
  }
  const std::size_t directoryEnd = 12 + 8 * 64 + 4;
  for (std::size_t bit = 0; bit < directoryEnd * 8; ++bit) {
    std::vector<std::uint8_t> flipped = good;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    check(flipped, "bit " + std::to_string(bit));
  }
}

TEST(AllophonePack, FileLimits) {
  testsupport::TempDir dir;
  AllophonePack pack;
  std::string error;
  EXPECT_NE(pack.LoadFile(dir / "absent.apac", error), Status::ok);
  EXPECT_EQ(error, "Unable to load " + (dir / "absent.apac").string());

  // One byte over 32 MiB is refused before it is read (a sparse file).
  const std::filesystem::path big = dir / "big.apac";
  testsupport::WriteAll(big, MakePack());
  std::filesystem::resize_file(big, AllophonePack::kMaxFileSize + 1);
  EXPECT_NE(pack.LoadFile(big, error), Status::ok);
  EXPECT_EQ(error, "Unable to load " + big.string());

  const std::filesystem::path fine = dir / "fine.apac";
  testsupport::WriteAll(fine, MakePack());
  EXPECT_EQ(pack.LoadFile(fine, error), Status::ok) << error;
  EXPECT_EQ(pack.GetTable().size(), 64u);
}

TEST(AllophonePack, NamesCarryTheirBrackets) {
  const struct {
    std::uint32_t code;
    const char* name;
  } cases[] = {{0, "[PA1]"}, {4, "[PA5]"}, {5, "(OY)"}, {27, "(HH1)"}, {55, "(SS)"}, {63, "(BB2)"}, {64, "(\?\?\?)"},
               {255, "(\?\?\?)"}};
  for (const auto& c : cases) EXPECT_EQ(GetAllophoneName(c.code), c.name) << c.code;
}

#if defined(GLIMMERBOX_ALLOPHONE_PACK) && defined(ALLOPHONE_PACK_GENERATOR)
// The pack the build writes: a valid pack whose pauses are silent and whose
// sounds rise from and fall back to 0, so the chip's uncentred output never
// steps; and the generator writes the same bytes every time.
TEST(AllophonePack, TheSynthesisedPackIsSilentAtItsEdgesAndReproducible) {
  const std::vector<std::uint8_t> built = testsupport::ReadAll(GLIMMERBOX_ALLOPHONE_PACK);
  ASSERT_FALSE(built.empty()) << GLIMMERBOX_ALLOPHONE_PACK;
  AllophonePack pack;
  std::string error;
  ASSERT_EQ(pack.Load(built, error), Status::ok) << error;
  const auto table = pack.GetTable();
  ASSERT_EQ(table.size(), 64u);
  for (std::uint32_t code = 0; code < 64; ++code) {
    const auto samples = table[code].samples;
    ASSERT_FALSE(samples.empty()) << GetAllophoneName(code);
    EXPECT_EQ(samples.front(), 0) << GetAllophoneName(code);
    EXPECT_EQ(samples.back(), 0) << GetAllophoneName(code);
    std::uint32_t peak = 0;
    for (std::size_t n = 1; n < samples.size(); ++n) {
      peak = std::max<std::uint32_t>(peak, samples[n]);
      // No step anywhere: neighbouring samples stay within the wave's swing.
      EXPECT_LE(std::abs(int{samples[n]} - int{samples[n - 1]}), 200) << GetAllophoneName(code) << " at " << n;
    }
    if (code < 5) {
      EXPECT_EQ(peak, 0u) << GetAllophoneName(code);
    } else {
      EXPECT_GT(peak, 140u) << GetAllophoneName(code);  // audible above the carrier of 128
    }
  }
  // The pause lengths are the chip's: 10, 30, 50, 100 and 200 ms.
  const std::uint32_t pauses[] = {10, 30, 50, 100, 200};
  for (std::uint32_t code = 0; code < 5; ++code) {
    EXPECT_NEAR(table[code].samples.size() * 1000.0 / pack.GetSampleRate(), pauses[code], 1.0) << code;
  }

  testsupport::TempDir dir;
  std::string output;
  ASSERT_TRUE(testsupport::RunTool({ALLOPHONE_PACK_GENERATOR, (dir / "again.apac").string()}, output));
  EXPECT_EQ(testsupport::ReadAll(dir / "again.apac"), built);
}
#endif

}  // namespace
