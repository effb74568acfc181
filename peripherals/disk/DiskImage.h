#pragma once
// The disk in a +3 drive: the tracks and sectors of a .dsk file, standard
// ("MV - CPC") or extended ("EXTENDED CPC DSK File\r\nDisk-Info\r\n"), held
// in memory. The controller finds sectors by track, side and R, reads and
// overwrites their data and formats tracks; a modified disk is written back
// to its file as an extended image when it leaves the drive.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"

class DataSource;

struct DiskSector {
  // copies x the size of the sector's N; every copy is whole.
  std::vector<std::uint8_t> data;
  std::uint64_t lastAccessTime = 0;
  bool accessed = false;
  std::uint8_t c = 0, h = 0, r = 0, n = 0;
  // FDC status bytes stored for the sector (ST2 bit 6: deleted data).
  std::uint8_t st1 = 0, st2 = 0;
  // Stored copies of the data (weak sectors read differently each time);
  // 0 and 1 both mean one. Wide: a 64 KiB length of 128-byte copies is 512.
  std::uint32_t copies = 1;
  std::uint32_t currentCopy = 0;
  bool lastAccessWasWrite = false;

  // The copy that the next read returns, then the next copy is selected.
  std::span<const std::uint8_t> ReadCopy();
  std::size_t CopySize() const { return copies > 1 ? data.size() / copies : data.size(); }
};

struct DiskTrack {
  // In Track-Info order: the order they pass under the head.
  std::vector<DiskSector> sectors;
  std::uint16_t trackDataSize = 0;
  std::uint16_t sectorSize = 0;
  std::uint8_t trackNumber = 0;
  std::uint8_t side = 0;
  std::uint8_t sectorCount = 0;
  std::uint8_t gap3 = 0;
  std::uint8_t filler = 0;
  // False for a track the file leaves out.
  bool formatted = false;
};

class DiskImage {
 public:
  // What Format Track is given: sectors per track, gap 3, filler byte, N.
  struct FormatParameters {
    std::uint8_t sc = 0, gpl = 0, d = 0, n = 0;
  };
  // Sector information entries that fit in the 256-byte Track-Info block.
  static constexpr std::size_t kMaxSectorsPerTrack = (0x100 - 0x18) / 8;
  // Entries of the extended header's track-size table before offset 0x100.
  static constexpr std::size_t kMaxExtendedTracks = 0x100 - 0x34;
  // A track's decoded data never exceeds what one extended track block can
  // hold, so every image read can be written back; the whole disk is capped
  // too, so a small file cannot ask for a huge allocation.
  static constexpr std::size_t kMaxTrackData = 0xFF00 - 0x100;
  static constexpr std::size_t kMaxDiskData = 8u * 1024 * 1024;
  static constexpr std::size_t kLoadLimit = 0x200000;

  DiskImage();
  DiskImage(const DiskImage& other) = default;
  DiskImage& operator=(const DiskImage& other) = default;
  ~DiskImage();

  // Reads the image from `source` (a .dsk file, or the first .dsk member of
  // a zip archive); on failure the image is empty and the Status says why.
  Status Load(std::shared_ptr<DataSource> source);
  // Decodes `bytes` as a standard or extended image.
  Status Parse(std::span<const std::uint8_t> bytes);
  void Clear();

  void FormatTrack(const FormatParameters& format, std::uint8_t track, std::uint8_t side);
  // From `logLevel` 3 (the FloppyLogLevel setting) the sector is logged.
  bool FormatSector(const std::uint8_t (&id)[6], std::uint8_t track, std::uint8_t side, std::uint8_t index,
                    std::uint64_t stamp, std::int32_t logLevel = 0);
  void DumpState(std::vector<std::string>& lines) const;

  // The first track with that number and side; null when there is none.
  DiskTrack* FindTrack(std::uint8_t track, std::uint8_t side);
  const DiskTrack* FindTrack(std::uint8_t track, std::uint8_t side) const;
  static DiskSector* FindSector(DiskTrack& track, std::uint8_t r);

  // The disk as an extended image. bad_size when a track has more sectors
  // than a Track-Info block describes or more data than a track block holds.
  Status ToExtendedDSK(std::vector<std::uint8_t>& out) const;
  // The disk as a standard image, with the track block size it was read with.
  // unsupported when the disk no longer fits that layout (it was extended, a
  // track is missing or unformatted, a sector's data is not exactly its N's
  // size, or a track outgrew the block).
  Status ToStandardDSK(std::vector<std::uint8_t>& out) const;
  // Writes a modified, writable disk back to its file (atomically; in the
  // standard layout when it was read so and still fits it, otherwise as an
  // extended image) and clears the modified flag; `message` gets the text for
  // the user. ok with an empty message when there was nothing to write;
  // read_only when the changes cannot be kept (write-protected, or no file).
  Status WriteBack(std::string& message);
  // Whether the disk was loaded from the file at `path` (the same file by
  // identity, not by name).
  bool IsFrom(const std::filesystem::path& path) const;

  bool IsInserted() const { return inserted_; }
  bool IsModified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  bool IsWriteProtected() const { return writeProtected_; }
  void SetWriteProtected(bool writeProtected) { writeProtected_ = writeProtected; }
  bool IsLocked() const { return locked_; }
  void SetLocked(bool locked) { locked_ = locked; }
  std::uint8_t GetTrackCount() const { return tracks_; }
  std::uint8_t GetSideCount() const { return sides_; }
  std::uint16_t GetTrackSize() const { return trackSize_; }
  const std::string& GetCreator() const { return creator_; }
  std::vector<DiskTrack>& GetTracks() { return trackList_; }
  const std::vector<DiskTrack>& GetTracks() const { return trackList_; }
  const std::shared_ptr<DataSource>& GetSource() const { return source_; }

 private:
  Status ParseTracks(std::span<const std::uint8_t> bytes, bool extended);
  Status ParseTrack(std::span<const std::uint8_t> bytes, std::size_t index, std::uint64_t start, bool extended,
                    std::uint64_t& decoded);

  bool inserted_ = false;
  bool modified_ = false;
  bool writeProtected_ = false;
  bool locked_ = false;
  std::uint8_t tracks_ = 0;
  std::uint8_t sides_ = 0;
  std::uint16_t trackSize_ = 0;
  std::string creator_;
  std::vector<DiskTrack> trackList_;
  std::shared_ptr<DataSource> source_;
};
