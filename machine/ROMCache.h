#pragma once
// The process-wide cache of ROM images. Each ROMPage is read from its file at
// most once per process and copied into every machine or add-on that asks for
// it. The file is the user's choice when the ROM settings say so, else the
// default name in the Roms folder; a missing or short file is logged and
// stands as a block of 0xFF bytes of the right size. What was wrong with a
// default file that is there but failed is kept, for the user's message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SettingsStore.h"
#include "base/Status.h"
#include "machine/ROMImage.h"

struct DefaultROMFile {
  std::string_view fileName;  // in the Roms folder; empty for ROMs that come from elsewhere
  std::size_t size;           // the only size accepted
};

// Indexed by ROMPage. Interface 2 cartridges (6) come from cartridge files and
// the snapshot ROM (20) from snapshots: neither is read through the cache.
inline constexpr std::array<DefaultROMFile, 21> kDefaultROMFiles{{
    {"48.rom", 16384},
    {"128-0.rom", 16384},
    {"128-1.rom", 16384},
    {"plus2-0.rom", 16384},
    {"plus2-1.rom", 16384},
    {"if1-2.rom", 8192},
    {"", 16384},
    {"zx80.rom", 4096},
    {"zx81.rom", 8192},
    {"plus3-40-0.rom", 16384},
    {"plus3-40-1.rom", 16384},
    {"plus3-40-2.rom", 16384},
    {"plus3-40-3.rom", 16384},
    {"ace.rom", 8192},
    {"currah.rom", 2048},
    {"microsource.rom", 8192},
    {"mf1.rom", 8192},
    {"mf128.rom", 8192},
    {"mf3.rom", 8192},
    {"specmate.rom", 8192},
    {"", 16384},
}};

class ROMCache {
 public:
  // The path of a default file, given its name; asked at each file look-up.
  using FileSource = std::function<std::filesystem::path(const std::filesystem::path& name)>;
  // The user's choice for a ROM, read at each file look-up.
  using SettingsSource = std::function<ROMSettings(ROMPage)>;
  // Reads a file as utils::LoadFile does.
  using FileLoader = std::function<Status(const std::filesystem::path&, std::vector<std::uint8_t>&, std::size_t, bool)>;

  // The process's cache, created on first use from any thread: the Roms
  // folders of Folders, no ROM settings of its own (its callers pass their host's).
  static ROMCache& Instance();

  ROMCache(FileSource romFile, SettingsSource settings, FileLoader loader);
  ROMCache(const ROMCache&) = delete;
  ROMCache& operator=(const ROMCache&) = delete;

  // Makes sure the cache holds the ROM, then copies it (image, id, custom and
  // loaded flags) into `target`. True when the ROM was read from a file. A ROM
  // that failed gives 0xFF bytes of its size with id 255 and is read again at
  // the next call. An id outside 0..20 gives a default record and false.
  // Serialised across threads, the copy included.
  bool LoadROM(ROMPage id, ROMImage& target);
  // The same with `user` as the user's choice for that ROM instead of the
  // cache's settings source.
  bool LoadROM(ROMPage id, ROMImage& target, const ROMSettings& user);

  // What was wrong with the ROM's default file at its last failed read, as
  // a sentence that begins with the file's path: "<path> has 8000 bytes of
  // the 16384 <needer> needs", "<path> is a folder", "<path> cannot be read
  // (permission denied)". Empty when no file was there, when the ROM is
  // loaded or was never asked for, and for an id outside 0..20.
  std::string DefaultFileProblem(ROMPage id, std::string_view needer);

 private:
  // A default file that is there but failed: its byte count when it was
  // read whole, else why it could not be read.
  struct FileProblem {
    std::filesystem::path path;  // empty when no file was there
    std::size_t size = 0;
    std::string unreadable;  // LoadFailureText's words; empty when read whole
  };

  bool LoadWith(ROMPage id, ROMImage& target, const ROMSettings* choice);
  void LoadROMFile(ROMImage& record, ROMPage id, const std::filesystem::path& path, bool custom);

  std::mutex mutex_;  // held while files are read
  std::array<ROMImage, kDefaultROMFiles.size()> records_;
  std::array<FileProblem, kDefaultROMFiles.size()> problems_;
  FileSource romFile_;
  SettingsSource settings_;
  FileLoader loader_;
};

// ROMCache::Instance().LoadROM with the user's choice for that ROM from
// `settings` (a host's settings).
bool LoadROM(ROMPage id, ROMImage& target, const MachineSettings& settings);

// What the user is told of a ROM that did not load from its default file:
// ROMCache::Instance().DefaultFileProblem(id, needer), or "ROM not found: "
// and the file's path in the Roms folder when no file was there.
std::string ROMFailureText(ROMPage id, std::string_view needer);
