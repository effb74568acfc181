// Libraries opened at their first use: a call bound by the header's type
// works, and a missing library or call fails cleanly with one log line.
#include "foundation/DynamicLibrary.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"

namespace {

// Holds a reference to the fixture's vector, so the emitter must be gone before that vector is.
class LineEmitter final : public GlimmyLogEmitter {
 public:
  explicit LineEmitter(std::vector<std::string>& lines) : GlimmyLogEmitter(kKindStdOut), lines_(lines) {}
  void Emit(int level, const std::string&, const std::string& text) override {
    // A line is the level, a space and the text, which is why a test can look for a line that
    // starts with "2 Compression unavailable: ".
    lines_.push_back(std::to_string(level) + " " + text);
  }

 private:
  std::vector<std::string>& lines_;
};

class DynamicLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { GlimmyLog::Instance().AddEmitter(new LineEmitter(lines)); }
  // Runs while lines still exists, since members are destroyed only after TearDown, and leaves the
  // next test to add its own emitter to a fresh log.
  void TearDown() override { GlimmyLog::Destroy(); }
  std::vector<std::string> lines;
};

TEST_F(DynamicLibraryTest, BindsCallsAsTheHeaderTypesThem) {
  DynamicLibrary zlib("libz.so.1", "Compression");
  decltype(&zlibVersion) version = nullptr;
  ASSERT_TRUE(zlib.Bind(version, "zlibVersion"));
  EXPECT_STREQ(version(), zlibVersion());
  // The message is evaluated only when the check fails, and that is exactly when lines[0] exists.
  EXPECT_TRUE(lines.empty()) << lines[0];
}

TEST_F(DynamicLibraryTest, AMissingLibraryOrCallFailsWithOneLogLine) {
  // The first case fails on the library itself, the second on a call looked up in a library that
  // is there.
  const struct {
    const char* soname;
    const char* call;
    const char* reason;
  } cases[] = {
      {"libglimmerbox-absent.so.0", "zlibVersion", "libglimmerbox-absent.so.0: cannot open shared object file"},
      {"libz.so.1", "glimmerboxAbsentCall", "undefined symbol: glimmerboxAbsentCall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    lines.clear();
    DynamicLibrary library(c.soname, "Compression");
    // Starts as a working pointer, so that finding null afterwards proves the failed Bind cleared
    // it.
    decltype(&zlibVersion) call = zlibVersion;
    EXPECT_FALSE(library.Bind(call, c.call));
    EXPECT_EQ(call, nullptr);
    // The repeated attempt must fail as well, yet the line count below stays at one for both
    // attempts together.
    EXPECT_FALSE(library.Bind(call, c.call));
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("2 Compression unavailable: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
  }
}

// A call its user can do without: missing, it is not logged; present, it binds.
TEST_F(DynamicLibraryTest, AnOptionalCallThatIsMissingIsNotLogged) {
  DynamicLibrary zlib("libz.so.1", "Compression");
  decltype(&zlibVersion) call = zlibVersion;
  EXPECT_FALSE(zlib.BindIfPresent(call, "glimmerboxAbsentCall"));
  EXPECT_EQ(call, nullptr);
  // A miss does not spoil the library: the same object still binds a call that exists.
  ASSERT_TRUE(zlib.BindIfPresent(call, "zlibVersion"));
  EXPECT_STREQ(call(), zlibVersion());
  EXPECT_TRUE(lines.empty()) << lines[0];
}

struct ZlibFunctions {
  decltype(&zlibVersion) version = nullptr;
};

// The table is bound at the first call and kept; a missing library gives
// null at every call and is logged once.
TEST_F(DynamicLibraryTest, BindOnceBindsAtTheFirstCallOnly) {
  int binds = 0;
  const auto zlib = [&](const char* soname) {
    return BindOnce<ZlibFunctions>(soname, "Compression", [&](DynamicLibrary& library, ZlibFunctions& calls) {
      ++binds;
      return library.Bind(calls.version, "zlibVersion");
    });
  };
  const ZlibFunctions* first = zlib("libz.so.1");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->version(), zlibVersion());
  // The same address, with binds still at 1, shows that the second call got the kept table and not
  // an equal copy.
  EXPECT_EQ(zlib("libz.so.1"), first);
  EXPECT_EQ(binds, 1);

  // Wrapping the call in one lambda gives both attempts the same binder type; a binder written out
  // twice would have two types.
  const auto absent = [&] {
    return BindOnce<ZlibFunctions>("libglimmerbox-absent.so.0", "Compression",
                                   [](DynamicLibrary& library, ZlibFunctions& calls) {
                                     return library.Bind(calls.version, "zlibVersion");
                                   });
  };
  EXPECT_EQ(absent(), nullptr);
  EXPECT_EQ(absent(), nullptr);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
