#include "support/TestData.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// With $GLIMMERBOX_TEST_DATA_USERS naming a file, each test that looks at
// the shared material adds its name to it (one line, once per process), so
// that ./build.sh test can run exactly those tests again without the
// material: a test given the root, or a file that is there. (A file that is
// not there is missing without the material too: the test sees the same.)
// A look outside any test writes "*": every test then runs again.
void NoteDataUser() {
  const char* list = std::getenv("GLIMMERBOX_TEST_DATA_USERS");
  if (list == nullptr || *list == '\0') return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "*";
  static std::mutex guard;
  static std::string noted;
  const std::lock_guard<std::mutex> lock(guard);
  if (name == noted) return;
  const int fd = ::open(list, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write of a short line: lines of tests running at once do not mix.
  const std::string line = name + "\n";
  if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) noted = name;
  ::close(fd);
}

std::filesystem::path Root() {
  if (const char* env = std::getenv("GLIMMERBOX_TEST_DATA"); env && *env) return env;
  return GLIMMERBOX_TEST_DATA_DEFAULT;
}

}  // namespace

std::filesystem::path SharedRoot() {
  NoteDataUser();
  return Root();
}

std::filesystem::path SharedFile(const std::string& relative) {
  std::filesystem::path p = Root() / relative;
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return {};
  NoteDataUser();
  return p;
}

std::filesystem::path SourceDir() { return GLIMMERBOX_SOURCE_DIR; }

namespace {

// A folder of links, made once a process and removed when it ends: every
// file of `free`, and beside them the files of `shared` that `free` lacks
// but for the ROMs of a Spectrum model, which come as a set from one place.
class MergedROMsFolder {
 public:
  MergedROMsFolder(const std::filesystem::path& free, const std::filesystem::path& shared) {
    std::string pattern = (std::filesystem::temp_directory_path() / "glimroms-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    std::error_code error;
    for (const std::filesystem::path& folder : {free, shared}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path name = entry.path().filename();
        if (folder == shared && IsSpectrumModelROM(name.string())) continue;
        if (!std::filesystem::exists(path_ / name, error))
          std::filesystem::create_symlink(std::filesystem::absolute(entry.path()), path_ / name, error);
      }
    }
  }
  ~MergedROMsFolder() {
    // A child that forked and exited without exec must not take the folder
    // from its parent.
    std::error_code error;
    if (!path_.empty() && getpid() == owner_) std::filesystem::remove_all(path_, error);
  }
  MergedROMsFolder(const MergedROMsFolder&) = delete;
  MergedROMsFolder& operator=(const MergedROMsFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  static bool IsSpectrumModelROM(const std::string& name) {
    return name == "48.rom" || name.starts_with("128-") || name.starts_with("plus2-") ||
           name.starts_with("plus3-");
  }

  std::filesystem::path path_;
  pid_t owner_ = getpid();
};

bool HasEntries(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error) && !std::filesystem::is_empty(folder, error);
}

}  // namespace

std::filesystem::path SpectrumROMsFolder() {
  const std::filesystem::path shared = SharedRoot() / "roms";
  const std::filesystem::path free = SourceDir() / "Roms";
  std::error_code error;
  if (std::filesystem::exists(shared / "48.rom", error)) return shared;
  if (!std::filesystem::exists(free / "48.rom", error)) return shared;
  // The free ROMs stand in for the Spectrum's own; the ROMs of the add-ons
  // and of the other machines that the test material has go beside them.
  if (!HasEntries(shared)) return free;
  static const MergedROMsFolder merged(free, shared);
  return merged.Path().empty() ? free : merged.Path();
}

std::filesystem::path SpectrumROM(const std::string& name) {
  const std::filesystem::path rom = SpectrumROMsFolder() / name;
  std::error_code error;
  return std::filesystem::exists(rom, error) ? rom : std::filesystem::path();
}

std::string NoSpectrumROMReason(const std::string& name) {
  // With the original 48K ROM there the test material's ROMs are the ones in
  // use, and the file is missing from them alone.
  std::error_code error;
  if (std::filesystem::exists(Root() / "roms" / "48.rom", error)) return "test material not found: roms/" + name;
  return "no Spectrum ROM to boot on: roms/" + name + " is not in the test material and " +
         (SourceDir() / "Roms").string() + " holds no free " + name + " (tools/install-deps links the free ROMs)";
}

std::string ReadmeCodeBlock(const std::string& heading, int index) {
  std::ifstream readme(SourceDir() / "README.md");
  std::string block;
  std::string line;
  bool inSection = false;
  bool inBlock = false;
  while (std::getline(readme, line)) {
    if (line.starts_with("## ")) inSection = line == heading;
    if (!inSection) continue;
    if (line.starts_with("    ")) {
      inBlock = true;
      block += line.substr(4) + "\n";
    } else if (inBlock && !line.empty()) {
      // A line of text ends the block: the one asked for, or one before it.
      if (index-- == 0) break;
      inBlock = false;
      block.clear();
    }
  }
  return index <= 0 ? block : std::string();
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool WriteZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& members) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& [name, bytes] : members) {
    ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool RunTool(const std::vector<std::string>& arguments, std::string& output) {
  output.clear();
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned == 0) output = ReadToEnd(pipeEnds[0]);
  ::close(pipeEnds[0]);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<pid_t> ProcessesWithArgument(const std::string& argument) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with plain system calls: a process that ends while it is read
    // makes the read fail (ESRCH), which a stream buffer throws as an
    // exception; such a process has no argument left to find.
    std::string line;
    const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    // The arguments are separated by NUL bytes.
    std::size_t start = 0;
    while (start < line.size()) {
      std::size_t end = line.find('\0', start);
      if (end == std::string::npos) end = line.size();
      if (std::string_view(line).substr(start, end - start) == argument) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

bool WaitUntilCatching(pid_t pid, int signal) {
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;  // the process has gone
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void WriteRegistryOfManyKeys(const std::filesystem::path& path, int keys) {
  std::ofstream out(path, std::ios::binary);
  char line[64];
  for (int key = 1; key <= keys; ++key) {
    std::snprintf(line, sizeof line, "[HKCU\\K%d]\nV=dword:%08x\n", key, static_cast<unsigned>(key));
    out << line;
  }
}

std::size_t KillProcessesWithArgument(const std::string& argument) {
  const std::vector<pid_t> found = ProcessesWithArgument(argument);
  for (const pid_t pid : found) kill(pid, SIGKILL);
  return found.size();
}

std::filesystem::path ToolPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool HaveTool(const std::string& name) { return !ToolPath(name).empty(); }

std::string ReadToEnd(int fd) {
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListingOf(const std::filesystem::path& folder) {
  std::vector<std::string> listing;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    struct stat info {};
    if (::lstat(entry->path().c_str(), &info) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
    listing.push_back(entry->path().lexically_relative(folder).string() + " " + std::to_string(info.st_size) + " " +
                      mode);
  }
  std::sort(listing.begin(), listing.end());
  return listing;
}

bool SignalTogether(pid_t pid, const std::vector<int>& signals) {
  if (kill(pid, SIGSTOP) != 0) return false;
  int state = 0;
  if (waitpid(pid, &state, WUNTRACED) != pid || !WIFSTOPPED(state)) return false;
  for (const int signal : signals) {
    if (kill(pid, signal) != 0) return false;
  }
  return kill(pid, SIGCONT) == 0;
}

std::vector<std::filesystem::path> TemporaryFilesIn(const std::filesystem::path& folder, pid_t pid) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".glimmerbox-") || entry.path().extension() == ".part") found.push_back(entry.path());
  }
  // An open file that has no name reads as "<folder>/#<inode> (deleted)";
  // one removed while still open as "<folder>/<name> (deleted)".
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
  const std::filesystem::path descriptors = "/proc/" + (pid > 0 ? std::to_string(pid) : "self") + "/fd";
  constexpr std::string_view kDeleted = " (deleted)";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    std::error_code unreadable;
    const std::string link = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (unreadable || !link.ends_with(kDeleted)) continue;
    if (std::filesystem::path(link.substr(0, link.size() - kDeleted.size())).parent_path() == canonical)
      found.push_back(entry.path());
  }
  return found;
}

bool RowsLeftOut::Without(const std::string& row, const std::string& relative) {
  if (!SharedFile(relative).empty()) return false;
  LeaveOut(row, relative + " not found");
  return true;
}

void RowsLeftOut::LeaveOut(const std::string& row, const std::string& reason) {
  auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.reason == reason; });
  if (group == groups_.end()) group = groups_.insert(groups_.end(), Group{reason, {}});
  if (std::find(group->rows.begin(), group->rows.end(), row) == group->rows.end()) group->rows.push_back(row);
}

std::string RowsLeftOut::Text() const {
  std::string text;
  for (const Group& group : groups_) {
    if (!text.empty()) text += "; ";
    for (std::size_t i = 0; i < group.rows.size(); ++i) text += (i > 0 ? ", " : "") + group.rows[i];
    text += " (" + group.reason + ")";
  }
  return text;
}

TempDir::TempDir() {
  // The name is spelt from consonants only: tests search whole paths for words
  // and numbers (the archive catalogue matches a search text anywhere in a
  // file's path), and a random decimal name held "100" often enough to make
  // such a search find every file now and then.
  constexpr std::string_view kLetters = "bcdfghjklmnpqrstvwxz";
  std::random_device rd;
  std::mt19937_64 gen(rd());
  for (;;) {
    std::string name = "glimtest-";
    for (std::uint64_t bits = gen(), i = 0; i < 12; ++i, bits /= kLetters.size()) {
      name += kLetters[bits % kLetters.size()];
    }
    path_ = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
