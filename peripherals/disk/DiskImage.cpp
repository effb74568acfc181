// DSK images. Both layouts start with a 256-byte disk information block:
//   0x00  34  signature: "MV - CPC" (first 8 bytes checked) for the standard
//             layout, or "EXTENDED CPC DSK File\r\nDisk-Info\r\n"
//   0x22  14  creator, up to the first zero byte
//   0x30   1  tracks (1-204)
//   0x31   1  sides (1-2)
//   0x32   2  standard: the size of every track block
//   0x34 t*s  extended: each track block's size / 256, in file order
//             (track 0 side 0, track 0 side 1, ...); 0 = track absent
// Track blocks follow from 0x100, each starting with a Track-Info block:
//   0x00  12  "Track-Info\r\n"
//   0x10   1  track number     0x11  1  side
//   0x14   1  sector size code N
//   0x15   1  sectors (SC)     0x16  1  gap 3     0x17  1  filler byte
//   0x18 8*SC sector information: C, H, R, N, ST1, ST2, then (extended)
//             the stored data length, 16 bits
//   0x100     sector data in sector information order
// An extended sector whose stored length is a multiple of its size holds
// that many copies (weak sectors); a shorter one is padded with the filler.
#include "peripherals/disk/DiskImage.h"

#include <algorithm>
#include <system_error>

#include "foundation/ByteCursor.h"
#include "foundation/DataSource.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "foundation/StartupTables.h"

namespace {

using startup_tables::kDskExtendedSignature;
using startup_tables::kDskStandardSignature;
using startup_tables::kDskTrackSignature;

constexpr const char* kTag = "[DSKI] ";
constexpr std::size_t kHeaderSize = 0x100;
constexpr std::size_t kSignatureSize = 34;

void LogError(const std::string& text) { GlimmyLog::Instance().Log(2, kTag + text); }

std::uint16_t SizeOfCode(std::uint8_t n) { return static_cast<std::uint16_t>(128u << std::min<std::uint8_t>(n, 8)); }

std::uint8_t CodeOfSize(std::size_t size) {
  std::uint8_t n = 0;
  while (n < 8 && (128u << n) < size) ++n;
  return n;
}

// A track's information block followed by its sectors' data, as both DSK
// layouts store it; the extended layout also stores each sector's length.
std::vector<std::uint8_t> TrackBlock(const DiskTrack& track, bool sectorLengths) {
  std::vector<std::uint8_t> block(kHeaderSize, 0);
  std::copy(kDskTrackSignature.begin(), kDskTrackSignature.end(), block.begin());
  block[0x10] = track.trackNumber;
  block[0x11] = track.side;
  block[0x14] = CodeOfSize(track.sectorSize);
  block[0x15] = static_cast<std::uint8_t>(track.sectors.size());
  block[0x16] = track.gap3;
  block[0x17] = track.filler;
  for (std::size_t s = 0; s < track.sectors.size(); ++s) {
    const DiskSector& sector = track.sectors[s];
    std::uint8_t* entry = block.data() + 0x18 + 8 * s;
    entry[0] = sector.c;
    entry[1] = sector.h;
    entry[2] = sector.r;
    entry[3] = sector.n;
    entry[4] = sector.st1;
    entry[5] = sector.st2;
    if (sectorLengths) {
      entry[6] = static_cast<std::uint8_t>(sector.data.size());
      entry[7] = static_cast<std::uint8_t>(sector.data.size() >> 8);
    }
    block.insert(block.end(), sector.data.begin(), sector.data.end());
  }
  return block;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

}  // namespace

std::span<const std::uint8_t> DiskSector::ReadCopy() {
  if (copies <= 1) return data;
  const std::size_t size = data.size() / copies;
  const std::uint32_t copy = currentCopy < copies ? currentCopy : 0;
  currentCopy = copy + 1 < copies ? copy + 1 : 0;
  return std::span<const std::uint8_t>(data).subspan(copy * size, size);
}

DiskImage::DiskImage() { Clear(); }

DiskImage::~DiskImage() = default;

void DiskImage::Clear() {
  source_ = std::make_shared<DataSource>();
  inserted_ = modified_ = writeProtected_ = locked_ = false;
  tracks_ = sides_ = 0;
  trackSize_ = 0;
  trackList_.clear();
  creator_.clear();
}

Status DiskImage::Load(std::shared_ptr<DataSource> source) {
  Clear();
  if (!source) return Status::bad_param;
  source_ = std::move(source);
  source_->acceptedExtensions = {".dsk"};
  if (const Status status = source_->Load(source_->data, kLoadLimit); status != Status::ok) return status;
  // The disk's changes go back to its file: no other output may replace it,
  // whoever made it (for an archive member, the archive).
  source_->NoteAsKeptFile();
  const Status status = Parse(source_->data);
  if (status != Status::ok) {
    Clear();
    return status;
  }
  // Changes can be kept only in a file the user may write.
  writeProtected_ = source_->kind == DataSource::Kind::zip_member || source_->IsReadOnly();
  inserted_ = true;
  return Status::ok;
}

Status DiskImage::Parse(std::span<const std::uint8_t> bytes) {
  trackList_.clear();
  if (bytes.size() < kHeaderSize) {
    LogError("The disk image size (" + std::to_string(bytes.size()) + ") is too small to be valid.");
    return Status::bad_size;
  }
  bool extended = false;
  if (StartsWith(bytes, kDskStandardSignature)) {
    extended = false;
  } else if (StartsWith(bytes, kDskExtendedSignature)) {
    extended = true;
  } else {
    LogError("Unrecognised .dsk header");
    return Status::unsupported;
  }
  const Status status = ParseTracks(bytes, extended);
  if (status != Status::ok) trackList_.clear();
  return status;
}

Status DiskImage::ParseTracks(std::span<const std::uint8_t> bytes, bool extended) {
  const auto* creator = reinterpret_cast<const char*>(bytes.data() + kSignatureSize);
  creator_.assign(creator, std::find(creator, creator + 14, '\0'));
  tracks_ = bytes[0x30];
  if (tracks_ < 1 || tracks_ > 204) {
    LogError("The disk image has an invalid number of tracks (" + std::to_string(tracks_) + ")");
    return Status::malformed;
  }
  sides_ = bytes[0x31];
  if (sides_ < 1 || sides_ > 2) {
    LogError("The disk image has an invalid number of sides (" + std::to_string(sides_) + ")");
    return Status::malformed;
  }
  const std::size_t count = std::size_t{tracks_} * sides_;
  // The extended size table must end before the first track block.
  if (extended && count > kMaxExtendedTracks) {
    LogError("The disk image's track size table (" + std::to_string(count) + " tracks) overruns its header");
    return Status::malformed;
  }
  trackSize_ = extended ? 0 : static_cast<std::uint16_t>(bytes[0x32] | bytes[0x33] << 8);
  std::vector<DiskTrack> tracks(count);
  std::uint64_t end = kHeaderSize;
  for (std::size_t i = 0; i < count; ++i) {
    tracks[i].trackDataSize = extended ? static_cast<std::uint16_t>(bytes[0x34 + i] * 256u) : trackSize_;
    end += tracks[i].trackDataSize;
    if (end > bytes.size()) {
      LogError("The data for track " + std::to_string(i) + " would go off the end of the disk image.");
      return Status::malformed;
    }
  }
  trackList_ = std::move(tracks);
  std::uint64_t start = kHeaderSize;
  std::uint64_t decoded = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (const Status status = ParseTrack(bytes, i, start, extended, decoded); status != Status::ok) return status;
    start += trackList_[i].trackDataSize;
  }
  return Status::ok;
}

Status DiskImage::ParseTrack(std::span<const std::uint8_t> bytes, std::size_t index, std::uint64_t start,
                             bool extended, std::uint64_t& decoded) {
  DiskTrack& track = trackList_[index];
  if (track.trackDataSize == 0) {
    track.formatted = false;
    track.trackNumber = static_cast<std::uint8_t>(index / sides_);
    track.side = static_cast<std::uint8_t>(index % sides_);
    return Status::ok;
  }
  // The whole Track-Info block lies inside the track block and the image.
  ByteCursor image(bytes);
  ByteCursor info;
  if (track.trackDataSize < kHeaderSize || !image.Seek(start) || !image.Take(kHeaderSize, info) ||
      !StartsWith(info.Rest(), kDskTrackSignature)) {
    LogError("Bad or missing track info signature");
    return Status::malformed;
  }
  const std::span<const std::uint8_t> header = info.Rest();
  track.formatted = true;
  track.trackNumber = header[0x10];
  track.side = header[0x11];
  track.sectorSize = SizeOfCode(header[0x14]);
  track.sectorCount = header[0x15];
  track.gap3 = header[0x16];
  track.filler = header[0x17];
  if (track.sectorCount > kMaxSectorsPerTrack) {
    LogError("Track " + std::to_string(index) + " lists " + std::to_string(track.sectorCount) +
             " sectors, more than its track information block holds");
    return Status::malformed;
  }
  track.sectors.resize(track.sectorCount);
  std::uint64_t data = start + kHeaderSize;
  std::uint64_t trackBytes = 0;
  for (std::size_t s = 0; s < track.sectorCount; ++s) {
    const std::uint8_t* entry = header.data() + 0x18 + 8 * s;
    DiskSector& sector = track.sectors[s];
    sector.c = entry[0];
    sector.h = entry[1];
    sector.r = entry[2];
    sector.n = entry[3];
    sector.st1 = entry[4];
    sector.st2 = entry[5];
    const std::uint32_t size = SizeOfCode(sector.n);
    const std::uint32_t stored = extended ? static_cast<std::uint32_t>(entry[6] | entry[7] << 8) : size;
    sector.copies = 1;
    if (extended && stored > size && stored % size == 0) sector.copies = stored / size;
    const std::uint64_t whole = std::uint64_t{sector.copies} * size;
    const std::uint64_t taken = std::min<std::uint64_t>(stored, whole);
    if (data + taken > bytes.size()) {
      LogError("The data for sector #" + std::to_string(s) + ", track " + std::to_string(index) +
               " exceeds the length of the disk image");
      return Status::malformed;
    }
    trackBytes += whole;
    decoded += whole;
    if (trackBytes > kMaxTrackData || decoded > kMaxDiskData) {
      LogError("The sectors of track " + std::to_string(index) + " hold more data than a disk can");
      return Status::malformed;
    }
    sector.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                       bytes.begin() + static_cast<std::ptrdiff_t>(data + taken));
    sector.data.resize(static_cast<std::size_t>(whole), track.filler);
    data += stored;
  }
  return Status::ok;
}

DiskTrack* DiskImage::FindTrack(std::uint8_t track, std::uint8_t side) {
  for (DiskTrack& t : trackList_) {
    if (t.trackNumber == track && t.side == side) return &t;
  }
  return nullptr;
}

const DiskTrack* DiskImage::FindTrack(std::uint8_t track, std::uint8_t side) const {
  return const_cast<DiskImage*>(this)->FindTrack(track, side);
}

DiskSector* DiskImage::FindSector(DiskTrack& track, std::uint8_t r) {
  for (DiskSector& sector : track.sectors) {
    if (sector.r == r) return &sector;
  }
  return nullptr;
}

void DiskImage::FormatTrack(const FormatParameters& format, std::uint8_t track, std::uint8_t side) {
  DiskTrack* record = FindTrack(track, side);
  if (record == nullptr) {
    const std::uint32_t sides = sides_ ? sides_ : 1;
    const std::uint32_t key = track * sides + side;
    const auto after = std::find_if(trackList_.begin(), trackList_.end(), [&](const DiskTrack& t) {
      return t.trackNumber * sides + t.side > key;
    });
    record = &*trackList_.insert(after, DiskTrack{});
  } else {
    record->sectors.clear();
  }
  record->formatted = true;
  record->filler = format.d;
  record->gap3 = format.gpl;
  record->sectorCount = format.sc;
  record->sectorSize = SizeOfCode(format.n);
  record->side = side;
  record->trackNumber = track;
  record->sectors.resize(format.sc);
  record->trackDataSize = static_cast<std::uint16_t>(format.sc * record->sectorSize);
}

bool DiskImage::FormatSector(const std::uint8_t (&id)[6], std::uint8_t track, std::uint8_t side, std::uint8_t index,
                             std::uint64_t stamp, std::int32_t logLevel) {
  if (logLevel > 2) {
    GlimmyLog::Instance().Log(0, std::string(kTag) + "Formatting physical track " + std::to_string(track) +
                                     ", sector " + std::to_string(index) + ", head: " + std::to_string(side));
  }
  DiskTrack* record = FindTrack(track, side);
  if (record == nullptr) return false;
  if (record->sectors.size() <= index) record->sectors.resize(std::size_t{index} + 1);
  DiskSector& sector = record->sectors[index];
  sector.c = id[0];
  sector.h = id[1];
  sector.r = id[2];
  sector.n = id[3];
  sector.st1 = id[4];
  sector.st2 = id[5];
  sector.copies = 1;
  sector.currentCopy = 0;
  sector.data.assign(record->sectorSize, record->filler);
  sector.lastAccessWasWrite = true;
  sector.lastAccessTime = stamp;
  sector.accessed = true;
  modified_ = true;
  return true;
}

void DiskImage::DumpState(std::vector<std::string>& lines) const {
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  lines.push_back("     Disk Inserted: " + flag(inserted_));
  if (!inserted_) return;
  lines.push_back("             Sides: " + std::to_string(sides_));
  lines.push_back("            Tracks: " + std::to_string(tracks_));
  lines.push_back("     Disk Modified: " + flag(modified_));
  lines.push_back("   Write Protected: " + flag(writeProtected_));
  lines.push_back("      Image Locked: " + flag(locked_));
  lines.push_back("     Image Creator: " + creator_);
  if (source_) lines.push_back("      Image Source: " + source_->GetLocationUtf8());
}

Status DiskImage::ToExtendedDSK(std::vector<std::uint8_t>& out) const {
  // Every record in the order of its track number and side; the counts grow
  // to cover tracks formatted beyond the original ones.
  std::uint32_t sides = std::max<std::uint32_t>(sides_, 1);
  std::uint32_t tracks = tracks_;
  for (const DiskTrack& t : trackList_) {
    sides = std::max<std::uint32_t>(sides, t.side + 1u);
    tracks = std::max<std::uint32_t>(tracks, t.trackNumber + 1u);
  }
  if (sides > 2 || tracks * sides > kMaxExtendedTracks) return Status::bad_size;
  out.assign(kHeaderSize, 0);
  std::copy(kDskExtendedSignature.begin(), kDskExtendedSignature.end(), out.begin());
  std::copy_n(creator_.begin(), std::min<std::size_t>(creator_.size(), 14), out.begin() + kSignatureSize);
  out[0x30] = static_cast<std::uint8_t>(tracks);
  out[0x31] = static_cast<std::uint8_t>(sides);
  for (std::uint32_t i = 0; i < tracks * sides; ++i) {
    const DiskTrack* track = FindTrack(static_cast<std::uint8_t>(i / sides), static_cast<std::uint8_t>(i % sides));
    if (track == nullptr || !track->formatted) continue;
    if (track->sectors.size() > kMaxSectorsPerTrack) return Status::bad_size;
    for (const DiskSector& sector : track->sectors)
      if (sector.data.size() > 0xFFFF) return Status::bad_size;
    std::vector<std::uint8_t> block = TrackBlock(*track, true);
    block.resize((block.size() + 0xFF) & ~std::size_t{0xFF}, 0);
    if (block.size() > 0xFF00) return Status::bad_size;
    out[0x34 + i] = static_cast<std::uint8_t>(block.size() / 256);
    out.insert(out.end(), block.begin(), block.end());
  }
  return Status::ok;
}

Status DiskImage::ToStandardDSK(std::vector<std::uint8_t>& out) const {
  if (trackSize_ < kHeaderSize) return Status::unsupported;
  std::uint32_t sides = std::max<std::uint32_t>(sides_, 1);
  std::uint32_t tracks = tracks_;
  for (const DiskTrack& t : trackList_) {
    sides = std::max<std::uint32_t>(sides, t.side + 1u);
    tracks = std::max<std::uint32_t>(tracks, t.trackNumber + 1u);
  }
  if (sides > 2 || tracks > 204) return Status::unsupported;
  // The signature in full, as the programs that made the layout write it.
  static constexpr std::string_view kStandardHeader = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
  std::vector<std::uint8_t> image(kHeaderSize, 0);
  std::copy(kStandardHeader.begin(), kStandardHeader.end(), image.begin());
  std::copy_n(creator_.begin(), std::min<std::size_t>(creator_.size(), 14), image.begin() + kSignatureSize);
  image[0x30] = static_cast<std::uint8_t>(tracks);
  image[0x31] = static_cast<std::uint8_t>(sides);
  image[0x32] = static_cast<std::uint8_t>(trackSize_);
  image[0x33] = static_cast<std::uint8_t>(trackSize_ >> 8);
  for (std::uint32_t i = 0; i < tracks * sides; ++i) {
    const DiskTrack* track = FindTrack(static_cast<std::uint8_t>(i / sides), static_cast<std::uint8_t>(i % sides));
    if (track == nullptr || !track->formatted || track->sectors.size() > kMaxSectorsPerTrack)
      return Status::unsupported;
    // The layout stores exactly one copy of N's size for every sector.
    for (const DiskSector& sector : track->sectors)
      if (sector.data.size() != SizeOfCode(sector.n)) return Status::unsupported;
    std::vector<std::uint8_t> block = TrackBlock(*track, false);
    if (block.size() > trackSize_) return Status::unsupported;
    block.resize(trackSize_, 0);
    image.insert(image.end(), block.begin(), block.end());
  }
  out = std::move(image);
  return Status::ok;
}

Status DiskImage::WriteBack(std::string& message) {
  message.clear();
  if (!inserted_ || !modified_) return Status::ok;
  const std::string name = source_ ? source_->GetLocationUtf8() : std::string();
  if (writeProtected_ || !source_ || source_->kind != DataSource::Kind::file) {
    message = "The changes to the disk \"" + name + "\" were not saved: the image is write-protected";
    return Status::read_only;
  }
  // A standard image stays standard while the disk fits the layout, so that
  // programs that read only that layout can still read it.
  std::vector<std::uint8_t> bytes;
  Status status = ToStandardDSK(bytes);
  if (status != Status::ok) status = ToExtendedDSK(bytes);
  if (status == Status::ok) status = utils::WriteFileAtomically(source_->path, bytes);
  if (status != Status::ok) {
    message = "Unable to save the changes to the disk \"" + name + "\"";
    return Status::error_saving_file;
  }
  modified_ = false;
  message = "The changes to the disk \"" + name + "\" were saved";
  return Status::ok;
}

bool DiskImage::IsFrom(const std::filesystem::path& path) const {
  if (!inserted_ || !source_ || source_->kind != DataSource::Kind::file) return false;
  std::error_code error;
  return std::filesystem::equivalent(source_->path, path, error) && !error;
}
