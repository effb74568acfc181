/*
 * Loads a RIFF-style binary snapshot by walking its chunks and writing each one straight into the
 * current machine. Parse checks the headers, creates a 48K machine to start from, and calls
 * ReadChunk until the data runs out or a chunk fails; ReadChunk picks a parser by the
 * four-character id. The format chunk can choose another model and sets the compression that
 * ExpandChunk applies to RAM, tape and disk chunks, so it has to come before those. A failure part
 * way leaves what earlier chunks have already written.
 */
#include "snapshot/SnapshotZXS.h"

#include <algorithm>

#include <zlib.h>

#include "foundation/DataSource.h"
#include "foundation/TextFormat.h"
#include "machine/AYRegisterState.h"
#include "machine/Machine.h"
#include "machine/SpectrumState.h"
#include "machine/TapeDeckLink.h"
#include "peripherals/disk/FloppyController.h"
#include "snapshot/SnapshotHost.h"
#include "snapshot/SpeccyPages.h"
#include "tape/CassetteDeck.h"
#include "z80/Z80.h"

namespace {

// "RIFF", a four-byte size, then "SNAP".
constexpr std::size_t kRIFFHeaderSize = 12;
// A four-character id followed by a 32-bit size that counts only the data after these eight bytes.
constexpr std::size_t kChunkHeaderSize = 8;
// Precedes the deflate data in a compressed chunk. ExpandChunk uses the CRC at offset 4 and the
// expanded length at offset 8.
constexpr std::size_t kZipChunkHeaderSize = 12;
constexpr std::uint16_t kDeflate = 8;
// Files in the wild mark stored chunks with 0xFFFF; 0 means the same.
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kStoredAlso = 0xFFFF;
// Deflate cannot expand a byte of input into more than this many bytes of
// output (its longest match per shortest code); a chunk that claims more
// than that is not believed.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Low byte first: 34 12 reads as 1234 hex. Neither reader checks bounds, so callers test the size
// beforehand.
std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The bytes are widened before shifting, as a top byte of 80 hex or more moved up by 24 would
  // not fit a signed int.
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

std::string Characters(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Two codes share the 48K model; ParseFormatChunk tells them apart afterwards through the issue 2
// setting. An unlisted code gives none, which the caller treats as a warning.
Model ModelOfHardware(std::uint16_t hardware) {
  switch (hardware) {
    case 0x10:
    case 0x20: return Model::spectrum_48k;
    case 0x30: return Model::spectrum_128k;
    case 0x40: return Model::spectrum_plus2;
    case 0x50: return Model::spectrum_plus2A;
    case 0x60: return Model::spectrum_plus3;
    default: return Model::none;
  }
}

}  // namespace

SnapshotZXS::SnapshotZXS(SnapshotHost& host, std::shared_ptr<DataSource> image)
    : SnapshotReader(host, FileFormat::zxs, std::move(image)) {}

SnapshotZXS::~SnapshotZXS() = default;

Status SnapshotZXS::Parse() {
  const std::span<const std::uint8_t> bytes = Bytes();
  // Must come first, as the checks below read up to byte 11 without testing the size again.
  if (bytes.size() < kRIFFHeaderSize) {
    Report(kTag, 2, "The file is only " + std::to_string(bytes.size()) + " bytes in length.");
    return Status::malformed;
  }
  if (!std::equal(bytes.begin(), bytes.begin() + 4, "RIFF")) {
    Report(kTag, 2, "The file is missing the expected magic header RIFF: " + Characters(bytes.first(4)));
    return Status::malformed;
  }
  // The size field in bytes 4 to 7 is passed over: the walk goes by the number of bytes actually
  // present.
  if (!std::equal(bytes.begin() + 8, bytes.begin() + 12, "SNAP")) {
    Report(kTag, 2, "The file is missing the expected magic header SNAP: " + Characters(bytes.subspan(8, 4)));
    return Status::malformed;
  }
  // The headers alone hold no machine state: refused before any machine is
  // made, for it would load as an empty 48K.
  if (bytes.size() - kRIFFHeaderSize < kChunkHeaderSize) {
    Report(kTag, 2, "The file holds no chunks: it has no machine state to load");
    return Status::malformed;
  }
  position_ = kRIFFHeaderSize;
  // Clears what an earlier Parse may have left. With no format record, ExpandChunk takes chunk
  // data as stored.
  has1FFD_ = false;
  format_.reset();
  // The chunk parsers use the machine without creating one, so it has to exist before the walk,
  // even in a file with no format chunk.
  if (!CreateMachine(Model::spectrum_48k)) return Status::error_creating_machine;

  Status result = Status::ok;
  // The position is compared with the size before the subtraction, because the numbers are
  // unsigned and a position one past the end would wrap to a huge remainder.
  while (result == Status::ok && position_ <= bytes.size() && bytes.size() - position_ >= kChunkHeaderSize)
    result = ReadChunk();
  if (position_ > bytes.size()) {
    // The last chunk's pad byte is missing: the walk ends there.
    Report(kTag, 1, "The last chunk is missing its pad byte");
  } else if (const std::size_t left = bytes.size() - position_; left != 0) {
    Report(kTag, 1, std::to_string(left) + " bytes were left unread after the last chunk");
  }
  // Written after the walk, so it follows the 128K chunk's port write whatever the order of the
  // chunks, and only if no chunk failed.
  if (result == Status::ok && has1FFD_) {
    if (SpectrumState* speccy = GetSpectrumState()) speccy->WritePort1FFD(pending1FFD_);
  }
  return result;
}

// Relies on Parse having made sure that a whole chunk header is left. Reads the header, bounds the
// data, and passes a view of it to the matching parser.
Status SnapshotZXS::ReadChunk() {
  const std::span<const std::uint8_t> bytes = Bytes();
  const std::string id = Characters(bytes.subspan(position_, 4));
  const std::uint32_t size = ReadU32(bytes, position_ + 4);
  position_ += kChunkHeaderSize;
  // 64-bit on both sides: a size near 4 GiB cannot wrap.
  if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(bytes.size() - position_)) {
    Report(kTag, 2, "The " + id + " reported size " + std::to_string(size) + " exceeds the remaining file size");
    return Status::malformed;
  }
  const Data data = bytes.subspan(position_, size);
  Status status = Status::ok;
  // Turns the id's last character into a number if it lies in the given range. "ram5" gives 5;
  // "dsk2" gives nothing, so that chunk ends up among the unhandled ones.
  const auto digit = [&id](char low, char high) -> std::optional<std::uint8_t> {
    const char last = id[3];
    if (last < low || last > high) return std::nullopt;
    return static_cast<std::uint8_t>(last - '0');
  };
  if (id == "fmtz") {
    status = ParseFormatChunk(data, id);
  } else if (id == "rZ80") {
    status = ParseZ80Chunk(data, id);
  } else if (id == "r048") {
    status = Parse48KChunk(data, id);
  } else if (id == "r128") {
    status = Parse128KChunk(data, id);
  } else if (id == "r+3 ") {
    status = ParsePlus3Chunk(data, id);
  } else if (id.compare(0, 3, "ram") == 0 && digit('0', '7')) {
    status = ParseRAMChunk(data, id, *digit('0', '7'));
  } else if (id == "tape") {
    status = ParseTapeChunk(data, id);
  } else if (id.compare(0, 3, "dsk") == 0 && digit('0', '1')) {
    status = ParseDiskChunk(data, id, *digit('0', '1'));
  } else if (id != "LIST") {
    Report(kTag, 0, "Skipping unhandled chunk " + id);
  }
  // May pass the end by the pad byte of a last chunk that lacks it; the walk
  // then ends.
  position_ += static_cast<std::size_t>(size) + (size & 1);
  // The position has moved on whatever the parser returned. Chunks are padded to an even length,
  // so 5 bytes of data advance it by 6.
  return status;
}

// Returns the failure as well as reporting it, so a parser can check its minimum size and leave in
// one statement.
Status SnapshotZXS::TooSmall(const std::string& id, std::uint64_t size, std::uint64_t minimum) {
  Report(kTag, 2,
         "The " + id + " chunk size " + std::to_string(size) + " is smaller than expected (" + std::to_string(minimum) +
             ")");
  return Status::malformed;
}

Status SnapshotZXS::ParseFormatChunk(Data data, const std::string& id) {
  if (data.size() < 8) return TooSmall(id, data.size(), 8);
  FormatRecord record{ReadU16(data, 0), ReadU16(data, 2), ReadU16(data, 4), ReadU16(data, 6)};
  // The minor version is padded to two digits: 0105 hex is shown as 1.05.
  const std::string minor = std::to_string(record.version & 0xFF);
  Report(kTag, 0,
         "   ZXS version: " + std::to_string(record.version >> 8) + "." + (minor.size() < 2 ? "0" : "") + minor);
  Report(kTag, 0, "Hardware model: " + utils::Hex16(record.model));
  Report(kTag, 0, "Hardware flags: " + utils::Hex16(record.flags));
  Report(kTag, 0, "   Compression: " + utils::Hex16(record.compression));
  // Refused before the record is kept, so ExpandChunk has only stored and deflate to tell apart.
  if (record.compression != kStored && record.compression != kStoredAlso && record.compression != kDeflate) {
    Report(kTag, 2, "Unsupported compression type");
    return Status::unsupported;
  }
  // Kept before the model is looked up, so the compression holds even when the hardware is not
  // recognised.
  format_ = record;
  const Model model = ModelOfHardware(record.model);
  if (model == Model::none) {
    Report(kTag, 1, "Unrecognised hardware model");
    // The load goes on with the machine already there.
    return Status::ok;
  }
  if (!CreateMachine(model)) return Status::error_creating_machine;
  if (record.model == 0x10 || record.model == 0x20) {
    // Sets the flag both ways: on for 10 hex, off for 20 hex.
    if (SpectrumState* speccy = GetSpectrumState()) speccy->SetIssue2(record.model == 0x10);
  }
  return Status::ok;
}

Status SnapshotZXS::ParseZ80Chunk(Data data, const std::string& id) {
  // The last field is four bytes long and starts at offset 29, so 33 bytes are needed.
  if (data.size() < 33) return TooSmall(id, data.size(), 33);
  glimz80::Z80& cpu = GetZ80();
  // A comes before F in both AF pairs (the reference reader agrees); the
  // other pairs are little-endian.
  cpu.af = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  cpu.bc = ReadU16(data, 2);
  cpu.de = ReadU16(data, 4);
  cpu.hl = ReadU16(data, 6);
  cpu.afAlt = static_cast<std::uint16_t>((data[8] << 8) | data[9]);
  cpu.bcAlt = ReadU16(data, 10);
  cpu.deAlt = ReadU16(data, 12);
  cpu.hlAlt = ReadU16(data, 14);
  cpu.ix = ReadU16(data, 16);
  cpu.iy = ReadU16(data, 18);
  cpu.pc = ReadU16(data, 20);
  cpu.sp = ReadU16(data, 22);
  cpu.i = data[24];
  cpu.r = data[25];
  // Bit 7 of R is also kept apart, since the Z80's refresh count changes only the low seven bits.
  // A stored 9A gives r7 = 80 hex.
  cpu.r7 = static_cast<std::uint8_t>(data[25] & 0x80);
  // Any nonzero byte counts as enabled and is stored as 1.
  cpu.iff1 = data[26] != 0 ? 1 : 0;
  cpu.iff2 = data[27] != 0 ? 1 : 0;
  SetInterruptMode(data[28]);
  // The machine pointer needs no test: the load stops as soon as creating a machine fails.
  GetHost().GetMachine()->SetFrameTStates(ReadU32(data, 29));
  return Status::ok;
}

// Asks for nine bytes but uses only the first.
Status SnapshotZXS::Parse48KChunk(Data data, const std::string& id) {
  if (data.size() < 9) return TooSmall(id, data.size(), 9);
  Report(kTag, 0, "Port $FE: " + utils::Hex8(data[0]));
  if (SpectrumState* speccy = GetSpectrumState()) speccy->SetLastPortFE(data[0]);
  return Status::ok;
}

Status SnapshotZXS::Parse128KChunk(Data data, const std::string& id) {
  // Two port values and sixteen sound registers make 18 bytes.
  if (data.size() < 18) return TooSmall(id, data.size(), 18);
  Report(kTag, 0, "Port $7FFD: " + utils::Hex8(data[0]));
  Report(kTag, 0, "Port $FFFD: " + utils::Hex8(data[1]));
  SpectrumState* speccy = GetSpectrumState();
  // A machine without Spectrum state has nowhere to put these values; the chunk is dropped and the
  // load goes on.
  if (speccy == nullptr) return Status::ok;
  speccy->WritePort7FFD(data[0]);
  if (AYRegisterState* ay = speccy->GetBuiltInAYRegisters()) {
    ay->SelectRegister(data[1]);
    // Each register is addressed by number and comes from byte 2 + reg, so register 7 is byte 9.
    for (std::uint8_t reg = 0; reg < 16; ++reg) ay->SetRegister(reg, data[2 + reg]);
  }
  return Status::ok;
}

Status SnapshotZXS::ParsePlus3Chunk(Data data, const std::string& id) {
  if (data.empty()) return TooSmall(id, data.size(), 1);
  Report(kTag, 0, "Port $1FFD: " + utils::Hex8(data[0]));
  // Only remembered here and written by Parse after the last chunk. If the chunk occurs twice, the
  // later value counts.
  pending1FFD_ = data[0];
  has1FFD_ = true;
  return Status::ok;
}

// Checks the data before looking for the page, so a damaged chunk fails the load even if the
// machine has no use for that page.
Status SnapshotZXS::ParseRAMChunk(Data data, const std::string& id, std::uint8_t page) {
  std::vector<std::uint8_t> bytes;
  if (const Status expanded = ExpandChunk(data, id, bytes); expanded != Status::ok) return expanded;
  const std::string number = std::to_string(page);
  // A short page is an error, as part of the RAM would be left undefined by the file; a long one
  // is merely clipped.
  if (bytes.size() < kPageSize) {
    Log(kTag, 2, "RAM page " + number + " contains only " + std::to_string(bytes.size()) + " bytes");
    return Status::malformed;
  }
  if (bytes.size() > kPageSize)
    Log(kTag, 1, "RAM page " + number + " exceeds the expected size, so clipping to " + std::to_string(kPageSize) +
                     " bytes");
  SpectrumState* speccy = GetSpectrumState();
  const std::span<std::uint8_t> target =
      speccy ? snapshotpages::WritableRAMPage(*speccy, page) : std::span<std::uint8_t>();
  // Covers a machine without Spectrum state as well as a page that does not come back at full
  // size. Neither ends the load.
  if (target.size() != kPageSize) {
    Log(kTag, 1, "Ignoring RAM page " + number + " data");
    return Status::ok;
  }
  std::copy_n(bytes.begin(), kPageSize, target.begin());
  return Status::ok;
}

Status SnapshotZXS::ParseTapeChunk(Data data, const std::string& id) {
  std::vector<std::uint8_t> bytes;
  if (const Status expanded = ExpandChunk(data, id, bytes); expanded != Status::ok) return expanded;
  // Twelve bytes come before the tape image, and at least one byte of image must follow.
  if (bytes.size() < 13) return TooSmall(id, data.size(), 13);
  const std::uint32_t length = ReadU32(bytes, 8);
  // Added in 64 bits, so a length near 4 GiB cannot wrap and pass. A length of 100 needs 112
  // bytes.
  if (std::uint64_t{length} + 12 > bytes.size()) {
    Report(kTag, 2,
           "The " + id + " chunk tape image size " + std::to_string(length) + " exceeds the chunk size (" +
               std::to_string(bytes.size()) + ")");
    return Status::malformed;
  }
  auto source = std::make_shared<DataSource>();
  // The image gets a vector of its own, because the expanded buffer ends with this method.
  source->SetMemoryData(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 12 + length), "embedded.tap");
  TapeDeckLink* link = GetHost().GetMachine()->GetTapeDeck();
  CassetteDeck* deck = link ? link->GetCassetteDeck() : nullptr;
  // A missing deck is given a status too, so both cases share the warning below. The rest of the
  // snapshot is worth loading without its tape.
  const Status loaded = deck ? deck->Load(source, false) : Status::hardware_not_present;
  if (loaded != Status::ok) Report(kTag, 1, "Unable to insert embedded tape image: " + utils::GetStatusText(loaded));
  return Status::ok;
}

// The whole expanded chunk is the disk image, with no header of its own in front.
Status SnapshotZXS::ParseDiskChunk(Data data, const std::string& id, std::uint8_t drive) {
  std::vector<std::uint8_t> bytes;
  if (const Status expanded = ExpandChunk(data, id, bytes); expanded != Status::ok) return expanded;
  FloppyController* controller = GetHost().GetMachine()->GetFloppyController();
  // Without a controller the disk is dropped silently, though data that fails to expand has
  // already ended the load.
  if (controller == nullptr) return Status::ok;
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(bytes, "embedded.dsk");
  const Status inserted = controller->InsertDisk(drive, source);
  // A disk that is refused is only a warning, like the tape.
  if (inserted != Status::ok)
    Report(kTag, 1, "Unable to insert embedded disk image for " + id + ": " + utils::GetStatusText(inserted));
  return Status::ok;
}

// Gives the chunk's plain data in `out`, either copied or inflated and checked. Callers must not
// use `out` after a failure, as it may hold partial data.
Status SnapshotZXS::ExpandChunk(Data data, const std::string& id, std::vector<std::uint8_t>& out) {
  if (!format_ || format_->compression != kDeflate) {
    out.assign(data.begin(), data.end());
    return Status::ok;
  }
  // Twelve header bytes and at least two of compressed data are required, which also covers the
  // fixed offsets read below.
  if (data.size() <= 13) {
    Report(kTag, 2,
           "Compressed chunk " + id + " size too small to contain ZIPCHUNKHEADER: " + std::to_string(data.size()));
    return Status::malformed;
  }
  const std::uint32_t crc = ReadU32(data, 4);
  const std::uint32_t length = ReadU32(data, 8);
  const Data deflated = data.subspan(kZipChunkHeaderSize);
  // The stated length is believed only as far as deflate can expand the
  // data that is there, and never beyond the cap: the buffer is sized from it.
  if (length > kMaxExpandedSize || length > kMaxDeflateRatio * deflated.size()) {
    // Ten bytes of compressed data can account for at most 10320 bytes of output.
    Report(kTag, 2, "Compressed chunk " + id + " claims an impossible length of " + std::to_string(length));
    return Status::malformed;
  }
  out.assign(length, 0);
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate data, without a zlib header or trailing
  // checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Status::out_of_memory;
  // The cast only satisfies the pointer type; inflate does not write to its input.
  stream.next_in = const_cast<Bytef*>(deflated.data());
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // One call is enough, since all the input and all the output space are supplied at once.
  int result = inflate(&stream, Z_FINISH);
  // Data left over once the stated length is full: the chunk expands beyond it.
  if (result == Z_BUF_ERROR && stream.avail_out != 0) result = Z_STREAM_END;  // input ran out: the CRC decides
  // Taken before the stream is closed; it can be less than the stated length.
  const std::size_t produced = stream.total_out;
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    Report(kTag, 2, "Unexpected zlib error while decompressing " + id + ": " + std::to_string(result));
    // Lack of memory is kept apart from damaged data, so the caller sees which it was.
    return result == Z_MEM_ERROR ? Status::out_of_memory : Status::compression_error;
  }
  // Cuts off the zeros that were not overwritten, so the CRC covers exactly what was inflated.
  out.resize(produced);
  const auto computed = static_cast<std::uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size())));
  // The stored CRC is that of the expanded data, so it also catches input that ended too early.
  if (computed != crc) {
    Report(kTag, 2,
           "CRC checksum mismatch while decompressing " + id + ": Expected CRC " + utils::Hex32Dollar(crc) +
               ", actual " + utils::Hex32Dollar(computed));
    return Status::compression_error;
  }
  return Status::ok;
}
