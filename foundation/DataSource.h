#pragma once
// The input of every loader: a plain file, one member of a zip archive
// ("games/set.zip:dir/game.tap") or a block of bytes already in memory. It
// carries the name shown to the user, the format the loader settled on, the
// loaded bytes and, once somebody asks for it, their SHA-1. Loaders that keep
// their input alive share it as std::shared_ptr<DataSource>.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Enums.h"
#include "base/Status.h"

class CZip;

class DataSource {
 public:
  enum class Kind : std::uint32_t { none = 0, file = 1, zip_member = 2, memory = 3 };

  // The limit most loaders pass to Load.
  static constexpr std::size_t kDefaultLoadLimit = 32u * 1024 * 1024;

  DataSource() = default;
  // A path in UTF-8, split as SetPath does.
  explicit DataSource(std::string_view utf8Path);

  // Takes a path text apart: "archive.zip:member" (split at the last ".zip:",
  // in any letter case, with something before and after it) names an archive
  // member, anything else a file. Format, data and accepted extensions stay.
  void SetPath(const std::filesystem::path& text);
  // Sets the member and the display name; the kind is not changed.
  void SetArchiveMember(const std::string& memberName);
  // Makes this a memory source named `name`; the data is not touched.
  void SetMemoryName(const std::string& name);
  // Makes this a memory source holding a copy of the bytes.
  void SetMemoryData(const std::vector<std::uint8_t>& bytes, const std::string& name);
  // A memory source named "dummy" with the format's extension, so that a
  // reader chosen by file name finds the right one for embedded data.
  void SetFileFormat(FileFormat format);

  // Fills `out` (callers pass `data`) from the source. `limit` is the most
  // bytes the caller accepts; 0 accepts any size, except that an archive
  // member is never inflated beyond kDefaultLoadLimit. A file whose extension
  // is ".zip" is resolved to its first member with one of the accepted
  // extensions when there are any. Results: ok; not_found (no such file);
  // too_big (over the limit, checked before anything is inflated, or an empty
  // memory source); incomplete (short read or a member whose compressed data
  // ends early or is damaged); malformed (a member whose bytes fail their
  // CRC-32); error_opening_file (no source, the archive is unreadable, the
  // member is absent or cannot be opened). After a failure a file or member
  // source holds no data; a memory source keeps its data.
  Status Load(std::vector<std::uint8_t>& out, std::size_t limit);

  // Opens the archive at `path` into `holder` and, walking its members in
  // directory order, makes the first one no larger than `limit` whose
  // extension is accepted the member of this source. Called by Load.
  void SelectArchiveMember(std::unique_ptr<CZip>& holder, std::size_t limit);

  // True for a file or archive member whose file lacks the owner's write
  // permission; false otherwise, errors included.
  bool IsReadOnly() const;
  // Notes the file (for an archive member, the archive) as an input of the
  // run (platform/RunInputs), which no output of the run replaces; bytes in
  // memory have no file.
  void NoteAsRunInput() const;
  // The same for a file the program writes back itself (a disk or cartridge
  // in a drive): noted whoever made it (platform::NoteKeptFile).
  void NoteAsKeptFile() const;
  std::string GetLocationUtf8() const { return displayName; }
  // The member when there is one, else what follows the last '/' or '\' of the path.
  std::filesystem::path GetFileName() const;

  // The file's path; for an archive member the archive's; for a memory source its name.
  std::filesystem::path path;
  // The member's name inside the archive (UTF-8, separators as given).
  std::string member;
  // The path, or the path, a colon and the member (UTF-8). Set only by the setters.
  std::string displayName;
  Kind kind = Kind::none;
  FileFormat fileFormat = FileFormat::none;
  std::vector<std::uint8_t> data;
  // Empty, or the 40 lower-case hex digits of data's SHA-1; emptied by Load.
  std::string sha1;
  // Extensions with their dot (".tap"); a loader sets them before Load.
  std::vector<std::string> acceptedExtensions;

 private:
  Status LoadArchiveMember(std::unique_ptr<CZip>& holder, std::vector<std::uint8_t>& out, std::size_t limit);
};
