#pragma once
// Runs the built Glimmerbox2 in a private sandbox (runtime folder for the
// lock file, base folder with the shared ROMs, settings and registry) and
// reads the pictures it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestData.h"

namespace savertest {

// An Xvfb server of the test's own, which picks a free display number
// itself; ended with the test. `name` (":N") is empty when it did not start.
// It never resets, so a client that comes and goes early does not pull the
// display from under the saver.
struct PrivateXServer {
  pid_t pid = -1;
  std::string name;

  explicit PrivateXServer(const char* screen = "800x600x24") {
    int ends[2];
    if (pipe(ends) != 0) return;
    // Made before the fork: the child of a test with threads may not allocate.
    const std::string fd = std::to_string(ends[1]);
    pid = fork();
    if (pid == 0) {
      close(ends[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && read(ends[0], &c, 1) == 1 && c != '\n') number += c;
    close(ends[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~PrivateXServer() {
    if (pid <= 0) return;
    kill(pid, SIGCONT);  // a server a test stopped ends too
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // Ends the server now, a stopped one too.
  void End() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t Pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * width + x) * 3;
    return std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
  }
  int Count(std::uint32_t colour, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) const {
    int count = 0;
    for (std::uint32_t y = y0; y < y1 && y < height; ++y) {
      for (std::uint32_t x = x0; x < x1 && x < width; ++x) count += Pixel(x, y) == colour;
    }
    return count;
  }
};

inline bool ReadPng(const std::filesystem::path& path, Picture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

// Binary PPM (P6, maxval 255), as ImageMagick writes it.
inline bool ReadPpm(const std::filesystem::path& path, Picture& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> out.width >> out.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || out.width == 0 || out.height == 0) return false;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
  return static_cast<bool>(in);
}

// The processes with `argument` once those that are ending have had a
// moment to go, killed: none, when the run ended them.
inline std::size_t LeftRunning(const std::string& argument) {
  for (int look = 0; look < 100 && !testsupport::ProcessesWithArgument(argument).empty(); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return testsupport::KillProcessesWithArgument(argument);
}

class Glimmerbox2Program : public ::testing::Test {
 protected:
  Glimmerbox2Program() {
    std::filesystem::create_directories(dir_ / "base");
    std::filesystem::create_directories(dir_ / "out");
    // The shared ROMs, or the free ones without them: a run never depends on
    // where the build folder lies below the checkout.
    if (const std::filesystem::path roms = testsupport::SpectrumROMsFolder(); std::filesystem::is_directory(roms)) {
      std::filesystem::create_directory_symlink(roms, dir_ / "base" / "Roms");
    }
    // A private runtime folder (lock file), base folder, settings and registry.
    setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1);
    setenv("GLIMMERBOX_BASE", (dir_ / "base").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("GLIMMERBOX_REGISTRY_FILE", (dir_ / "registry.ini").c_str(), 1);
  }

  bool Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{GLIMMERBOX2_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string output;
    return testsupport::RunTool(command, output);
  }

  testsupport::TempDir dir_;
};

}  // namespace savertest
