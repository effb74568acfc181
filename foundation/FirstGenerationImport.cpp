/*
 * Fills the database and the settings from two sources: a state file with a 24-byte plain header
 * followed by a zlib stream, and a registry key. ImportFirstGeneration tries the state file first
 * and then the registry. Inflated output passes in pieces of up to 16 KiB to RecordCutter, which
 * inserts a row as soon as a record is complete, so nothing holds the whole list in memory.
 * ImportRaffloState commits once, after the inflation has ended well or badly.
 */
#include "foundation/FirstGenerationImport.h"

#include <unistd.h>
#include <zlib.h>

#include <boost/nowide/convert.hpp>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <variant>

#include "foundation/Database.h"
#include "foundation/SettingsStore.h"
#include "platform/RegistryStore.h"
#include "platform/RegularFile.h"

namespace first_generation {

namespace {

constexpr const char* kTag = "[GB1I] ";
constexpr std::size_t kInputChunk = 16 * 1024;
constexpr std::uint32_t kMaxPlayTime = 9999;

// The tag goes on here, so callers pass the bare text.
void Add(PendingLog& log, int level, const std::string& text) { log.push_back({level, kTag + text}); }

// Little-endian whatever the host: bytes 18 00 00 00 (hex) give 24. Each byte is widened before
// its shift, as a promoted int shifted by 24 could reach the sign bit. The caller must have four
// readable bytes.
std::uint32_t ReadU32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Starts at the last byte, so byte 0 ends up lowest.
std::int64_t ReadI64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return static_cast<std::int64_t>(value);
}

// Cuts the inflated bytes into records: the first of `firstSize` bytes, each
// further one of the size its predecessor names.
class RecordCutter {
 public:
  // `firstSize` comes from the file header, since no earlier record names the first one's size. It
  // is unchecked until Take sees bytes.
  RecordCutter(std::uint32_t firstSize, Database& database) : next_(firstSize), database_(database) {}

  // Pieces may end anywhere in a record. With a first size of 30 and 50 bytes given, one record is
  // cut; if it names 40 as the next size, the other 20 bytes wait in pending_ for the next call.
  Status Take(const std::uint8_t* bytes, std::size_t size) {
    pending_.insert(pending_.end(), bytes, bytes + size);
    std::size_t at = 0;
    while (at < pending_.size()) {
      // Checked before waiting for more bytes, so a damaged size is reported at once. The lower
      // bound keeps the fixed fields inside the record and makes `at` advance on every pass. The
      // size named by the last record is never checked, because no byte follows it.
      if (next_ < kRecordFixedSize || next_ > kMaxRecordSize) return Status::malformed;
      if (pending_.size() - at < next_) break;
      const std::uint8_t* record = pending_.data() + at;
      Database::ImportedArchiveFile file;
      file.dateAdded = ReadI64(record);
      file.selections = ReadU32(record + 16);
      file.selected = record[20] != 0;
      const char* path = reinterpret_cast<const char*>(record + kRecordFixedSize);
      const std::size_t room = next_ - kRecordFixedSize;
      // The path ends at its first NUL or at the record's end, so one without a terminator cannot
      // run into the next record. A 30-byte record leaves 9 bytes for it.
      file.path.assign(path, strnlen(path, room));
      // Kept aside because next_ takes the following record's size before `at` moves past this
      // one.
      const std::uint32_t size = next_;
      next_ = ReadU32(record + 12);
      database_.InsertImportedArchiveFile(file);
      ++count_;
      at += size;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return Status::ok;
  }

  // Bytes of a record that never completed.
  bool HasPartialRecord() const { return !pending_.empty(); }
  std::uint64_t Count() const { return count_; }

 private:
  std::uint32_t next_;
  Database& database_;
  std::vector<std::uint8_t> pending_;
  std::uint64_t count_ = 0;
};

// Expects `in` to stand just after the header. Failures inside the loop leave it by `break` or by
// `status`, not by returning, so that inflateEnd runs and `count` is set to the records already
// inserted.
Status InflateRecords(std::FILE* in, std::uint32_t firstSize, Database& database, std::uint64_t& count) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return Status::compression_error;
  std::vector<std::uint8_t> input(kInputChunk);
  std::vector<std::uint8_t> output(kInputChunk);
  RecordCutter cutter(firstSize, database);
  std::uint64_t inflated = 0;
  Status status = Status::ok;
  bool ended = false;
  while (status == Status::ok && !ended) {
    // Input can be left over when the output buffer filled first; it must be used up before
    // input.data() is overwritten.
    if (stream.avail_in == 0) {
      const std::size_t got = std::fread(input.data(), 1, input.size(), in);
      if (got == 0) {
        // The file ended inside the compressed stream.
        status = Status::incomplete;
        break;
      }
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    // A stream that asks for a preset dictionary can go no further (the
    // file names none): inflate would answer the same on every call.
    if (result == Z_NEED_DICT || (result < 0 && result != Z_BUF_ERROR)) {
      status = Status::compression_error;
      break;
    }
    ended = result == Z_STREAM_END;
    const std::size_t produced = output.size() - stream.avail_out;
    inflated += produced;
    // Tested before Take, so the piece that crosses the limit is not cut into records. Exactly 32
    // MiB still passes.
    if (inflated > kMaxInflatedSize) {
      status = Status::too_big;
      break;
    }
    status = cutter.Take(output.data(), produced);
  }
  inflateEnd(&stream);
  // A stream that ended properly can still stop inside a record. An earlier error is kept.
  if (status == Status::ok && cutter.HasPartialRecord()) status = Status::incomplete;
  count = cutter.Count();
  return status;
}

}  // namespace

bool LoadRegistrySettings(const platform::RegistryStore& registry, SettingsStore& settings) {
  if (!registry.HasKey(platform::RegistryRoot::current_user, kRegistryKey)) return false;
  int read = 0;
  // False for a missing value or one of another type, with `out` untouched. `read` counts values
  // found, even those the range checks below then refuse: a "Play Mode" of 5 counts but leaves the
  // setting alone.
  const auto number = [&](const char* name, std::uint32_t& out) {
    const platform::RegistryValue* value = registry.Find(platform::RegistryRoot::current_user, kRegistryKey, name);
    const auto* dword = value ? std::get_if<std::uint32_t>(value) : nullptr;
    if (dword == nullptr) return false;
    out = *dword;
    ++read;
    return true;
  };
  const auto flag = [&](const char* name, bool& into) {
    std::uint32_t value = 0;
    if (number(name, value)) into = value != 0;
  };
  std::uint32_t value = 0;
  if (number("Play Selection", value) && value <= 1) settings.PlaySelection = static_cast<std::int32_t>(value);
  if (number("Play Mode", value) && value <= 1) settings.PlayMode = static_cast<std::int32_t>(value);
  // Kept only within the setting's range, the four digits the settings
  // dialog takes: 0xFFFFFFFF would become -1.
  if (number("Play Time", value) && value <= kMaxPlayTime) settings.PlayTime = static_cast<std::int32_t>(value);
  if (const platform::RegistryValue* folder =
          registry.Find(platform::RegistryRoot::current_user, kRegistryKey, "Archive Folder")) {
    if (const auto* text = std::get_if<std::string>(folder)) {
      settings.ArchiveFolder = boost::nowide::widen(*text);
      ++read;
    }
  }
  if (number("Hot Key", value)) settings.HotKey = static_cast<std::int32_t>(value);
  flag("Emulate Beeper", settings.EmulateBeeper);
  flag("Emulate AY", settings.EmulateAY);
  flag("Include Default Archive", settings.IncludeDefaultArchive);
  flag("Vertical Sync", settings.VerticalSync);
  flag("Log", settings.Log);
  return read > 0;
}

Status ImportRaffloState(const std::filesystem::path& file, Database& database, PendingLog& log) {
  // No state file, or a pipe, a device or a folder in its place, which is
  // never opened: nothing to say.
  const int fd = platform::OpenRegularFileForReading(file);
  if (fd < 0) return Status::error_opening_file;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(::fdopen(fd, "rb"), &std::fclose);
  // unique_ptr does not call its deleter on null, so the descriptor must be closed by hand here;
  // otherwise fclose closes it.
  if (!stream) {
    ::close(fd);
    return Status::error_opening_file;
  }
  std::FILE* const in = stream.get();
  Status status = Status::ok;
  std::uint64_t count = 0;
  std::array<std::uint8_t, kHeaderSize> header{};
  if (std::fread(header.data(), 1, header.size(), in) != header.size()) {
    Add(log, 2, "Rafflo - general file error");
    status = Status::error_opening_file;
  } else if (std::memcmp(header.data(), "RFLO", 4) != 0) {
    Add(log, 0, "File not a Rafflo file");
    status = Status::unsupported;
  } else {
    Add(log, 0,
        "Loaded Rafflo header: header size = " + std::to_string(ReadU32(&header[4])) +
            ", number of files = " + std::to_string(ReadU32(&header[12])) +
            ", first block size = " + std::to_string(ReadU32(&header[16])));
    if (ReadU32(&header[8]) != kHeaderSize) {
      status = Status::unsupported;
    } else {
      status = InflateRecords(in, ReadU32(&header[16]), database, count);
      // The records read before any damage stay in the archive.
      database.CommitImport();
    }
  }
  if (status == Status::ok) {
    Add(log, 0, "Successfully read information for " + std::to_string(count) + " files from the Rafflo state");
  } else {
    // Logged besides the general error line, to tell how much was kept. The shift by 20 turns
    // bytes into MiB: 33554432 gives 32.
    if (status == Status::too_big) {
      Add(log, 2, "The Rafflo state inflates to more than " + std::to_string(kMaxInflatedSize >> 20) +
                      " MiB, the most it may hold: the " + std::to_string(count) +
                      " files before that point were imported");
    }
    Add(log, 2, "Error loading Rafflo state: " + utils::GetStatusText(status));
  }
  return status;
}

bool ImportFirstGeneration(SettingsStore& settings, Database& database, const platform::RegistryStore& registry,
                           const std::filesystem::path& stateFile, PendingLog& log) {
  bool fileListImported = false;
  if (database.CountArchiveFiles() != 0) {
    Add(log, 0, "Not importing GB1's file list as it's already populated for GB2");
  } else {
    // A list cut short by damage does not count as imported, though its rows stay. Without a
    // registry value as well, the function returns false and the flag is not set.
    fileListImported = ImportRaffloState(stateFile, database, log) == Status::ok;
  }
  const bool registryRead = LoadRegistrySettings(registry, settings);
  if (!fileListImported && !registryRead) return false;
  if (fileListImported) Add(log, 0, "Imported file list from GB1 Rafflo file");
  if (registryRead) Add(log, 0, "Imported configuration from GB1 registry");
  settings.ImportedFromGB1 = true;
  return true;
}

}  // namespace first_generation
