#pragma once
// Locating outside test material (ROMs, sample media) and scratch folders.
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <cstdint>

namespace testsupport {

// Root of the shared material: $GLIMMERBOX_TEST_DATA, else ../shared beside the checkout.
std::filesystem::path SharedRoot();

// A file below the shared root ("roms/48.rom", "testdata/z80/fuse/tests.in"),
// or an empty path when it is absent.
std::filesystem::path SharedFile(const std::string& relative);

// The folder a test's Spectrum takes its ROMs from (48.rom, 128-0.rom ...):
// the shared ROMs when they hold the 48K's, else the checkout's own Roms
// folder when it has one, where the install step links the free replacement
// ROMs (a Spectrum that boots, on other bytes than the original's), with
// the add-ons' and other machines' ROMs of the test material beside them
// (in a folder of links the process makes), else the shared folder, where
// nothing is found. A test that needs the original ROM's bytes asks for the
// shared file itself.
std::filesystem::path SpectrumROMsFolder();

// A Spectrum ROM ("48.rom", "128-0.rom" ...) in SpectrumROMsFolder(), or an
// empty path when that folder lacks it.
std::filesystem::path SpectrumROM(const std::string& name);

// Why a test that needs a Spectrum that boots on `name` skips: the file is
// missing from the test material and from the free ROMs alike.
std::string NoSpectrumROMReason(const std::string& name);

// The checkout's own folder.
std::filesystem::path SourceDir();

// The first indented (code) block of the README section whose heading line
// is `heading` ("## Scripts in glimcli"), or the one `index` blocks after
// it, as printed there, its indentation taken off; empty when the README or
// the section has none.
std::string ReadmeCodeBlock(const std::string& heading, int index = 0);

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Writes a zip archive of the members (name, bytes), deflated, in order.
bool WriteZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& members);

// Runs the program found on PATH with the arguments (no shell) and waits for
// it; `output` receives what it wrote to standard output. True on exit code 0.
bool RunTool(const std::vector<std::string>& arguments, std::string& output);

// The program of that name as PATH finds it (the first that may be run);
// empty when there is none.
std::filesystem::path ToolPath(const std::string& name);

// True when a program of that name is on PATH.
bool HaveTool(const std::string& name);

// All that `fd` gives until its end (or a read error), read past EINTR.
std::string ReadToEnd(int fd);

// The processes of this user whose command line has `argument` as one of
// its arguments (a unique one the test gave, such as "1000.4242"), so that
// a test can find what a run left running and end exactly those.
std::vector<pid_t> ProcessesWithArgument(const std::string& argument);

// Kills (SIGKILL) every process with `argument` (see above); the number killed.
std::size_t KillProcessesWithArgument(const std::string& argument);

// The temporary files of unfinished writes in `folder`: those with a name
// (".glimmerbox-<pid>-XXXXXX.part", or any "*.part") and the unnamed ones
// that process `pid` (0: this process) holds open there, each as its
// "/proc/<pid>/fd/N" path, through which the file can be read.
std::vector<std::filesystem::path> TemporaryFilesIn(const std::filesystem::path& folder, pid_t pid = 0);

// The names of the entries of `folder`, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);
// Every entry below `folder` (links not followed), sorted, each as its path
// from `folder`, its size and its mode in octal: "a/b.txt 12 644".
std::vector<std::string> ListingOf(const std::filesystem::path& folder);

// Sends `signals` to the running child `pid` while it is stopped, then lets
// it go on, so that they all arrive together, as when a user presses Ctrl-C
// twice in quick succession. False when a step failed.
bool SignalTogether(pid_t pid, const std::vector<int>& signals);

// Waits (a minute at most: a sanitizer build starts slowly) until the
// process `pid` has a handler of its own for `signal`, as the SigCgt line
// of /proc/PID/status shows: a program started by the test is then under
// way and acts on the signal itself. False when it never came to that.
bool WaitUntilCatching(pid_t pid, int signal);

// A program started with SIGINT or SIGHUP ignored, as nohup or a shell
// script's background job starts it, or at its default: the status of a run
// that the signal reaches (0: the run ends by itself, the signal ignored).
struct SignalAtStart {
  int signal;
  bool ignored;
  int status;
};
inline constexpr SignalAtStart kSignalsAtStart[] = {
    {SIGINT, true, 0},
    {SIGHUP, true, 0},
    {SIGINT, false, 130},
    {SIGHUP, false, 129},
};

// A registry file of `keys` keys "HKCU\K1", "HKCU\K2", ..., each with the
// one DWORD value "V": large enough, with many keys, that reading it takes
// a program's start some time.
void WriteRegistryOfManyKeys(const std::filesystem::path& path, int keys);

// The rows (or parts) of a test that need material a checkout may lack: the
// test leaves those out, runs the others and, at its end, skips naming the
// rows left out and why (GLIM_SKIP_ROWS_LEFT_OUT). A test that failed before
// it skipped is still reported as failed.
class RowsLeftOut {
 public:
  // True when `relative` is not in the shared material: `row` is then left
  // out for it.
  bool Without(const std::string& row, const std::string& relative);
  // Notes `row` as left out for `reason` (once, however often it is asked).
  void LeaveOut(const std::string& row, const std::string& reason);
  bool Empty() const { return groups_.empty(); }
  // The rows by reason: "a, b (reason); c (other reason)".
  std::string Text() const;

 private:
  struct Group {
    std::string reason;
    std::vector<std::string> rows;
  };
  std::vector<Group> groups_;
};

// A fresh empty folder, removed again when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// While it lives, files of this process cannot grow beyond `bytes`, as on a
// full disk: a write past it fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = std::min(bytes, saved_.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*signal_)(int) = SIG_DFL;
};

}  // namespace testsupport

// Skips the current test with a printed reason when a shared file is missing.
#define GLIM_REQUIRE_SHARED_FILE(var, relative)                                  \
  const std::filesystem::path var = ::testsupport::SharedFile(relative);         \
  if (var.empty()) GTEST_SKIP() << "test material not found: " << (relative)

// Skips the current test with a printed reason when no Spectrum ROM is there
// to boot on: neither the shared 48K ROM nor the free ROMs.
#define GLIM_REQUIRE_SPECTRUM_ROMS() \
  if (::testsupport::SpectrumROM("48.rom").empty()) GTEST_SKIP() << ::testsupport::NoSpectrumROMReason("48.rom")

// The Spectrum ROM `name` a test boots on, the original or the free one
// (SpectrumROMsFolder); skips the test with a printed reason when neither is
// there. A test of the original ROM's own bytes or behaviour asks for the
// shared file itself (GLIM_REQUIRE_SHARED_FILE).
#define GLIM_REQUIRE_SPECTRUM_ROM(var, name)                             \
  const std::filesystem::path var = ::testsupport::SpectrumROM(name);   \
  if (var.empty()) GTEST_SKIP() << ::testsupport::NoSpectrumROMReason(name)

#define GLIM_SKIP_ROWS_LEFT_OUT(rows) \
  if (!(rows).Empty()) GTEST_SKIP() << "left out without the test material: " << (rows).Text()

#define GLIM_REQUIRE_TOOL(name) \
  if (!::testsupport::HaveTool(name)) GTEST_SKIP() << "tool not installed: " << (name)
