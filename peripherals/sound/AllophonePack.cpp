/*
 * Turns the bytes of a pack file into a table of sample runs that chips can read without a lock.
 * EnsureLoaded finds the path, LoadFile reads the bytes, Load copies them under the mutex, and
 * Parse checks them and builds the table, whose entries are views into that copy. The loaded flag
 * is set last and the three loaders return early once it is set, so copy and table stay put from
 * then on. Failures travel up as a status and a text, which EnsureLoaded logs.
 */
#include "peripherals/sound/AllophonePack.h"

#include <array>

#include "foundation/ByteCursor.h"
#include "foundation/FileUtils.h"
#include "foundation/Folders.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "platform/RunInputs.h"
#include "platform/Text.h"

namespace {

// The position is the allophone code, so the order must stay: code 5 is "(OY)".
constexpr std::array<std::string_view, 64> kAllophoneNames{
    "[PA1]", "[PA2]", "[PA3]", "[PA4]", "[PA5]", "(OY)", "(AY)",  "(EH)", "(KK3)", "(PP)", "(JH)",
    "(NN1)", "(IH)",  "(TT2)", "(RR1)", "(AX)",  "(MM)", "(TT1)", "(DH1)", "(IY)", "(EY)", "(DD1)",
    "(UW1)", "(AO)",  "(AA)",  "(YY2)", "(AE)",  "(HH1)", "(BB1)", "(TH)", "(UH)", "(UW2)", "(AW)",
    "(DD2)", "(GG3)", "(VV)",  "(GG1)", "(SH)",  "(ZH)", "(RR2)", "(FF)", "(KK2)", "(KK1)", "(ZZ)",
    "(NG)",  "(LL)",  "(WW)",  "(XR)",  "(WH)",  "(YY1)", "(CH)", "(ER1)", "(ER2)", "(OW)", "(DH2)",
    "(SS)",  "(NN2)", "(HH2)", "(OR)",  "(AR)",  "(YR)", "(GG2)", "(EL)", "(BB2)"};

void LogInfo(const std::string& text) { GlimmyLog::Instance().Log(0, "[AL2 ] " + text); }

}  // namespace

std::string_view GetAllophoneName(std::uint32_t code) {
  return code < kAllophoneNames.size() ? kAllophoneNames[code] : std::string_view("(\?\?\?)");
}

AllophonePack& AllophonePack::Shared() {
  static AllophonePack pack;
  return pack;
}

void AllophonePack::EnsureLoaded(std::int32_t logLevel) {
  if (IsLoaded()) return;
  const std::filesystem::path path = Folders::Instance().RomFile(platform::Utf8ToPath(std::string(kFileName)));
  std::string error;
  if (LoadFile(path, error, logLevel) != Status::ok) LogInfo("Unable to load allophone pack: " + error);
}

Status AllophonePack::LoadFile(const std::filesystem::path& path, std::string& error, std::int32_t logLevel) {
  if (IsLoaded()) return Status::ok;
  std::vector<std::uint8_t> bytes;
  const Status read = utils::LoadFile(path, bytes, static_cast<std::size_t>(kMaxFileSize), false);
  if (read != Status::ok) {
    error = "Unable to load " + platform::PathToUtf8(path);
    return read;
  }
  platform::NoteRunInput(path);
  return Load(bytes, error, logLevel);
}

Status AllophonePack::Load(std::span<const std::uint8_t> bytes, std::string& error, std::int32_t logLevel) {
  const std::lock_guard lock(mutex_);
  // Checked again under the lock, as another thread may have finished loading since LoadFile
  // looked; replacing the bytes now would leave the published entries dangling.
  if (IsLoaded()) return Status::ok;
  if (bytes.size() > kMaxFileSize) {
    error = "Allophone pack is longer than 32 MiB";
    return Status::too_big;
  }
  // The copy must come before Parse, whose entries point into it rather than into the caller's
  // bytes.
  bytes_.assign(bytes.begin(), bytes.end());
  const Status status = Parse(error, logLevel);
  if (status != Status::ok) {
    table_.clear();
    bytes_.clear();
    bytes_.shrink_to_fit();
    return status;
  }
  // The release store comes after the table is complete and pairs with the acquire in IsLoaded.
  loaded_.store(true, std::memory_order_release);
  return Status::ok;
}

Status AllophonePack::Parse(std::string& error, std::int32_t logLevel) {
  table_.clear();
  const std::span<const std::uint8_t> file(bytes_);
  const std::uint64_t length = file.size();
  ByteCursor header(file);
  std::uint32_t magic = 0;
  std::uint16_t count = 0;
  std::uint16_t rate = 0;
  std::uint32_t unused = 0;
  // The magic is read big-endian so that the constant spells the letters in file order; the reads
  // run left to right, each moving the cursor on.
  if (length < 12 || !header.ReadU32BE(magic) || magic != 0x41504332u /* "APC2" */ || !header.ReadU16LE(count) ||
      !header.ReadU16LE(rate) || !header.ReadU32LE(unused)) {
    error = "Invalid allophone pack header";
    return Status::malformed;
  }
  // Kept even when a later check fails, as the chip's step reads it.
  sampleRate_.store(rate, std::memory_order_release);
  if (count < kMinAllophones) {
    error = "Pack reports only " + std::to_string(count) + " allphones present";
    return Status::malformed;
  }
  if (rate == 0) {
    error = "Allophone pack gives a sample rate of 0 Hz";
    return Status::malformed;
  }

  // The directory: entry i is the offset of allophone i and its blocking
  // time; the offset after the last entry ends the last allophone.
  ByteCursor directory(file);
  std::uint32_t start = 0;
  // An offset equal to the file length passes here, but the first entry then fails, since its end
  // cannot lie both beyond the start and within the file.
  if (!directory.Skip(12) || !directory.ReadU32LE(start) || start > length) {
    error = "Allophone #0 offset exceeds pack length";
    return Status::malformed;
  }
  std::vector<AllophoneEntry> table;
  table.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t blocking = 0;
    std::uint32_t end = 0;
    // A directory cut short ends the table here: the entries read so far stand.
    if (!directory.ReadU32LE(blocking) || !directory.ReadU32LE(end)) break;
    // The end of entry i is also the offset of allophone i + 1, hence the number in the message.
    // Offsets 528 and 1028 give 500 samples; two equal offsets are refused.
    if (end <= start) {
      error = "Allophone #" + std::to_string(i + 1) + " offset behind previous offset";
      return Status::malformed;
    }
    if (end > length) {
      error = "Allophone #" + std::to_string(i + 1) + " offset exceeds pack length";
      return Status::malformed;
    }
    table.push_back({file.subspan(start, end - start), blocking});
    if (logLevel >= 3) {
      LogInfo("  Allophone #" + std::to_string(i) + " " + std::string(GetAllophoneName(i)) +
              ": Sample size " + std::to_string(end - start) + ", blocking time " + std::to_string(blocking) +
              ", offset " + std::to_string(start));
    }
    start = end;
  }
  // Reached when the file ends before the first complete entry, that is below 24 bytes.
  if (table.empty()) {
    error = "Allophone pack lists no allophone";
    return Status::malformed;
  }
  table_ = std::move(table);
  return Status::ok;
}
