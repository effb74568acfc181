/*
 * Holds the cartridge in one Microdrive unit, moves image files in and out of it, and plays the
 * tape under the head. An image is split into sectors on loading; reads and writes then go through
 * m_sectorIndex and m_cursor, and ResetGapAndSync brings the head to the next block. A written
 * byte sets m_modified, and EjectCartridge uses that flag to decide whether the image must go back
 * to its file. Inserting, creating and destroying all pass through that eject, so changes are
 * dealt with before the sectors are dropped.
 */
#include "peripherals/microdrive/MicrodriveUnit.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "basic/MachineTexts.h"
#include "foundation/DataSource.h"
#include "foundation/FileUtils.h"
#include "foundation/GlimmyLog.h"
#include "foundation/LocalDate.h"
#include "foundation/TextFormat.h"
#include "machine/ObserverEvents.h"

namespace {

constexpr std::uint32_t kCartridgeChanged = ObserverEventNumber(ObserverEvent::CartridgeChanged);
constexpr std::size_t kLoadLimit = 0x2000000;
constexpr std::uint32_t kMinNewSectors = 128;
constexpr std::uint32_t kMaxNewSectors = 254;

// What the ROM writes before each block: ten 0x00 then two 0xFF.
constexpr std::array<std::uint8_t, 12> kPreamble{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

void Log(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[MDRV] " + text); }

}  // namespace

MicrodriveUnit::MicrodriveUnit(Owner* owner, std::uint32_t unitNumber)
    : m_owner(owner), m_source(std::make_shared<DataSource>()), m_unitNumber(unitNumber) {}

// Destruction may write the image file and call the owner, so a non-null owner must still be alive
// at this point.
MicrodriveUnit::~MicrodriveUnit() { EjectCartridge(); }

void MicrodriveUnit::Notify() {
  if (m_owner) m_owner->NotifyMicrodrive(kCartridgeChanged, m_unitNumber);
}

Status MicrodriveUnit::InsertCartridge(std::shared_ptr<DataSource> image, bool writeProtect) {
  // Ejecting first saves the old cartridge's changes, which LoadImage would otherwise drop in its
  // Clear. The second eject, after a failure, finds no cartridge present and only resets what was
  // half set up, such as the source and the write protection.
  EjectCartridge();
  const Status status = LoadImage(std::move(image), writeProtect);
  if (status != Status::ok) EjectCartridge();
  return status;
}

Status MicrodriveUnit::LoadImage(std::shared_ptr<DataSource> image, bool writeProtect) {
  Clear();
  if (!image) return Status::bad_param;
  m_writeProtected = writeProtect;
  m_source = image;
  image->acceptedExtensions = {".mdr"};
  Status status = image->Load(image->data, kLoadLimit);
  if (status != Status::ok) return status;
  // The cartridge's changes go back to its file: no other output may replace
  // it, whoever made it (for an archive member, the archive).
  image->NoteAsKeptFile();
  // SaveCartridge cannot write into an archive, so writes are refused from the start and no
  // changes build up that would be lost on eject.
  if (image->kind == DataSource::Kind::zip_member) m_writeProtected = true;
  status = ParseImage(image->data);
  if (status != Status::ok) return status;
  if (!IsWriteProtected() && image->IsReadOnly()) m_writeProtected = true;
  Notify();
  return Status::ok;
}

Status MicrodriveUnit::ParseImage(const std::vector<std::uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  if (size < kMinImageSize || size > kMaxImageSize) return Status::malformed;
  const std::size_t count = size / MDRSector::kSize;
  // A single extra byte is the read-only flag. An image of 137923 bytes is 254 sectors of 543,
  // which is 137922, plus that flag. Two or more extra bytes are logged, yet the first of them is
  // still taken as the flag.
  const std::size_t rest = size % MDRSector::kSize;
  if (rest >= 2) Log(1, fmt::format("The Microdrive cartridge image has an unexpected {} bytes on the end.", rest));
  Log(0, fmt::format("The cartridge {} contains {} sectors", m_source ? m_source->GetLocationUtf8() : std::string(),
                     count));
  std::vector<MDRSector> sectors(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * MDRSector::kSize), MDRSector::kSize,
                sectors[i].bytes.begin());
    // The image holds only the sector bytes and no record of preambles, so both blocks of each
    // sector count as formatted.
    sectors[i].hdformatted = sectors[i].recformatted = true;
  }
  m_sectors = std::move(sectors);
  if (rest >= 1) {
    const std::uint8_t marker = bytes[count * MDRSector::kSize];
    m_hasWpByte = true;
    m_wpByteValue = marker != 0;
    Log(0, "  It also contains a trailing read-only flag byte, with value " + utils::Hex8(marker) + ": " +
               (m_wpByteValue ? "read-only" : "read/write"));
  }
  m_cartridgePresent = true;
  m_noGapCountdown = m_gapCountdown = kCountdown;
  m_sectorIndex = m_cursor = 0;
  return Status::ok;
}

Status MicrodriveUnit::SaveCartridge() {
  if (!m_source || m_source->kind == DataSource::Kind::none || m_source->kind == DataSource::Kind::memory ||
      m_source->path.empty())
    return Status::no_media;
  if (m_source->kind == DataSource::Kind::zip_member) return Status::unsupported;
  const Status status = WriteImage(m_source->path);
  if (status == Status::ok) Notify();
  return status;
}

Status MicrodriveUnit::SaveCartridgeAs(const std::filesystem::path& path) {
  // The source changes only after the write has succeeded; a failure leaves the cartridge tied to
  // its old file and still marked as modified.
  const Status status = WriteImage(path);
  if (status != Status::ok) return status;
  auto source = std::make_shared<DataSource>();
  source->SetPath(path);
  // The cartridge's changes go back to this file from now on: it is kept
  // as an inserted cartridge's is, and no other output may replace it.
  source->NoteAsKeptFile();
  m_source = std::move(source);
  // Protection taken from the old source, for instance an archive member, does not apply to the
  // new file.
  m_writeProtected = false;
  Notify();
  return Status::ok;
}

Status MicrodriveUnit::WriteImage(const std::filesystem::path& path) {
  if (m_sectors.empty()) return Status::unsupported;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(m_sectors.size() * MDRSector::kSize + 1);
  for (const MDRSector& sector : m_sectors) bytes.insert(bytes.end(), sector.bytes.begin(), sector.bytes.end());
  // Only the flag's meaning is kept: an image loaded with 0xFF here is written back with 1.
  if (m_hasWpByte) bytes.push_back(m_wpByteValue ? 1 : 0);
  // Written beside the file and renamed over it: a failed write leaves the
  // old image whole.
  if (utils::WriteFileAtomically(path, bytes) != Status::ok) return Status::error_saving_file;
  m_modified = false;
  return Status::ok;
}

bool MicrodriveUnit::EjectCartridge(std::string* lostChanges) {
  if (lostChanges) lostChanges->clear();
  // Remembered before Clear resets it, because both the notification and the return value depend
  // on it.
  const bool present = m_cartridgePresent;
  if (present && m_modified && m_noAutosave) {
    Log(0, fmt::format("The changes to the Microdrive cartridge in unit {} were not saved (no autosave)", m_unitNumber));
  } else if (present && m_modified) {
    const std::string name = m_source ? m_source->GetLocationUtf8() : std::string();
    // Write protection is tested before any saving, so a protected cartridge's file is not touched
    // even if m_modified is set.
    const Status status = IsWriteProtected() ? Status::read_only : SaveCartridge();
    if (status == Status::ok) {
      Log(0, fmt::format("The changes to the Microdrive cartridge \"{}\" in unit {} were saved", name, m_unitNumber));
    } else {
      std::string text = fmt::format("The changes to the Microdrive cartridge in unit {} were lost: ", m_unitNumber);
      switch (status) {
        case Status::read_only: text += "the cartridge \"" + name + "\" is write-protected"; break;
        case Status::no_media: text += "it has no image file to be saved to"; break;
        case Status::unsupported: text += "\"" + name + "\" is a member of an archive"; break;
        default: text += "the image file \"" + name + "\" could not be written"; break;
      }
      Log(2, text);
      // A cartridge that never had a file (made in memory) fails no write:
      // only a file that should have taken the changes counts as a loss.
      if (m_owner && status == Status::no_media)
        m_owner->TellUser(text, true);
      else if (m_owner)
        m_owner->TellLostChanges(text);
      if (lostChanges) *lostChanges = text;
    }
  }
  Clear();
  if (present) Notify();
  return present;
}

void MicrodriveUnit::Clear() {
  // A fresh source takes the place of the old one, so a later save finds no path belonging to the
  // cartridge that left.
  m_source = std::make_shared<DataSource>();
  m_sectors.clear();
  m_hasWpByte = false;
  m_wpByteValue = false;
  m_writeProtected = false;
  m_modified = false;
  m_noAutosave = false;
  m_cartridgePresent = false;
}

bool MicrodriveUnit::IsFrom(const std::filesystem::path& path) const {
  if (!m_cartridgePresent || !m_source || m_source->path.empty()) return false;
  if (m_source->kind != DataSource::Kind::file && m_source->kind != DataSource::Kind::zip_member) return false;
  std::error_code error;
  // Compares the files themselves and not the spelling of the paths, so a relative path or a link
  // also matches. An error, such as a file that no longer exists, counts as no match.
  return std::filesystem::equivalent(m_source->path, path, error) && !error;
}

Status MicrodriveUnit::CreateCartridge(const NewCartridgeOptions& options) {
  if (m_owner && m_owner->IsAnyMotorRunning()) return Status::device_busy;
  // Checked before the cartridge in the unit is touched: a bad request must
  // not eject (and so write back or lose) what is there.
  if (options.sectors < kMinNewSectors || options.sectors > kMaxNewSectors) {
    Log(2, fmt::format("Invalid number of sectors requested for new Microdrive cartridge: {}", options.sectors));
    return Status::bad_param;
  }
  EjectCartridge();
  const std::string cartname = options.cartname.empty() ? utils::GetDateAs10DigitString() : options.cartname;
  MDRSector blank;
  // An all-0xFF sector has the header flag bit set but fails its checksum: 14 times 255 is 3570,
  // which gives 0 modulo 255, while the stored byte is 255. Volume name and catalogue therefore
  // skip it until it is formatted.
  blank.bytes.fill(0xFF);
  blank.hdformatted = blank.recformatted = true;
  m_sectors.assign(options.sectors, blank);
  if (options.add_rw_marker) {
    m_hasWpByte = true;
    m_wpByteValue = false;
  }
  m_cartridgePresent = true;
  // A new cartridge counts as changed even before anything is written to it, so ejecting it
  // without a file reports the loss.
  m_modified = true;

  const std::string format = fmt::format("FORMAT \"m\";{};\"{}\"", m_unitNumber, cartname);
  switch (options.formatter) {
    case MicrodriveFormatter::quick:
      QuickFormat(cartname);
      break;
    // The command is left unfinished for the user to confirm, so no CAT is queued behind it.
    case MicrodriveFormatter::command_without_enter:
      if (m_owner) m_owner->TypeText(format, false);
      break;
    default:
      break;
  }
  if (options.formatter != MicrodriveFormatter::command_without_enter) {
    // FORMAT goes into the list before CAT, so the catalogue is asked for after formatting. A
    // quick format needs only the CAT line.
    std::vector<std::string> lines;
    if (options.formatter == MicrodriveFormatter::command) lines.push_back(format);
    if (options.cat && options.formatter != MicrodriveFormatter::none)
      lines.push_back("CAT " + std::to_string(m_unitNumber));
    if (!lines.empty() && m_owner) m_owner->SpoolCommandLines(lines);
  }

  if (options.path.empty()) {
    Notify();
  } else {
    // SaveCartridgeAs sends the notification itself, which is why only the branch without a path
    // calls Notify.
    const Status status = SaveCartridgeAs(options.path);
    if (status != Status::ok) return status;
  }
  m_noGapCountdown = m_gapCountdown = kCountdown;
  m_sectorIndex = m_cursor = 0;
  return Status::ok;
}

void MicrodriveUnit::QuickFormat(const std::string& name) {
  std::array<std::uint8_t, MDRSector::kNameSize> field{};
  spectrum::WriteTapeFilename(field, name);
  const std::size_t count = m_sectors.size();
  for (std::size_t i = 0; i < count; ++i) {
    MDRSector& sector = m_sectors[i];
    // Zeroing the record leaves both in-use bits clear, so every sector is free. The data checksum
    // needs no step of its own, as the sum of 512 zero bytes is the 0 already stored.
    std::fill(sector.bytes.begin() + 1, sector.bytes.end(), 0);
    sector.bytes[0] = 0x01;
    // Numbers run downwards along the tape: with 254 sectors the first gets 254 and the last 1.
    // The limit of 254 sectors keeps the number within a byte, and it never reaches 0.
    sector.bytes[1] = static_cast<std::uint8_t>(count - i);
    std::copy(field.begin(), field.end(), sector.bytes.begin() + MDRSector::kHdName);
    // Has to follow the number and name, since it covers bytes 0 to 13.
    sector.bytes[14] = sector.HeaderChecksum();
    sector.bytes[29] = sector.DescriptorChecksum();
    sector.hdformatted = sector.recformatted = true;
  }
  m_modified = true;
}

void MicrodriveUnit::NextSector() {
  m_sectorIndex = m_sectors.empty() ? 0 : static_cast<std::uint32_t>((m_sectorIndex + 1) % m_sectors.size());
  m_cursor = 0;
}

void MicrodriveUnit::ResetGapAndSync(std::optional<std::uint64_t> time) {
  // Moves the head to the start of a block. Cursor 0 or 15 is already there and stays; 1 to 14
  // goes on to the record block at 15; 16 to 542 goes to the header of the next sector.
  if (m_cursor < MDRSector::kHeaderSize) {
    if (m_cursor != 0) m_cursor = MDRSector::kHeaderSize;
  } else if (m_cursor != MDRSector::kHeaderSize) {
    NextSector();
  }
  m_blockSize = m_cursor < MDRSector::kHeaderSize ? MDRSector::kHeaderSize : MDRSector::kRecordSize;
  m_blockBytesTransferred = 0;
  m_awaitingPreamble = true;
  m_preambleHistory.clear();
  if (time) {
    const std::uint64_t delta = *time - m_lastSyncTime;
    if (LogLevel() > 3) Log(0, fmt::format("Reset GAP and Sync. Delta {}", delta));
    // Too long a pause since the last sync means the tape has run on, so one more sector is
    // skipped.
    if (delta > kRunOnTStates) NextSector();
    m_lastSyncTime = *time;
  }
}

std::uint8_t MicrodriveUnit::ReadByte() {
  if (m_sectors.empty()) return 0xFF;
  if (m_sectorIndex >= m_sectors.size()) m_sectorIndex = 0;
  const std::uint8_t value = m_sectors[m_sectorIndex].bytes[m_cursor];
  // The head stays on a block's last byte until the next gap.
  if (m_cursor != MDRSector::kHeaderSize - 1 && m_cursor != MDRSector::kSize - 1) ++m_cursor;
  return value;
}

void MicrodriveUnit::WriteByte(std::uint8_t value) {
  if (IsWriteProtected() || m_sectors.empty()) return;
  if (m_sectorIndex >= m_sectors.size()) m_sectorIndex = 0;
  const int level = LogLevel();
  MDRSector& sector = m_sectors[m_sectorIndex];
  if (m_awaitingPreamble) {
    if (level > 3)
      Log(0, fmt::format("Received preamble byte of {}, written for sector #{}, cursor: {}", utils::Hex8(value),
                         m_sectorIndex, m_cursor));
    m_preambleHistory.push_back(value);
    // Preamble bytes are matched but not stored in the sector. The flag is set only when the head
    // is at the start of a block, and data is accepted from the byte after the match.
    if (m_preambleHistory.full() && std::equal(kPreamble.begin(), kPreamble.end(), m_preambleHistory.begin())) {
      m_blockBytesTransferred = 0;
      m_awaitingPreamble = false;
      if (m_cursor == 0) {
        sector.hdformatted = true;
        if (level > 2) Log(0, "Preamble seen for sector header. Setting as formatted.");
      } else if (m_cursor == MDRSector::kHeaderSize) {
        sector.recformatted = true;
        if (level > 2) Log(0, "Preamble seen for record header. Setting as formatted.");
      }
    }
    return;
  }
  // After a full record the cursor is already at the next sector's header while the count still
  // stands at 528. Extra bytes are dropped here and cannot overwrite that header before the next
  // sync.
  if (m_blockBytesTransferred >= m_blockSize) {
    if (level > 2)
      Log(0, fmt::format("Discarding Microdrive write byte {} at MDRSector offset {}, m_blockBytesTransferred: {}, "
                         "m_blockSize: {}",
                         utils::Hex8(value), m_cursor, m_blockBytesTransferred, m_blockSize));
    return;
  }
  if (level > 3)
    Log(0, fmt::format("Writing byte of {} at sector #{}, cursor: {} (m_blockBytesTransferred = {})",
                       utils::Hex8(value), m_sectorIndex, m_cursor, m_blockBytesTransferred));
  sector.bytes[m_cursor] = value;
  m_modified = true;
  if (level > 1) {
    // Offsets 14, 29 and 542 are the last bytes of the header, the record descriptor and the data,
    // so each text is logged once its fields are complete.
    if (m_cursor == 14) Log(0, fmt::format("Written sector #{} header: {}", m_sectorIndex, sector.HeaderText()));
    if (m_cursor == 29) Log(0, "Written record header: " + sector.RecordText());
    if (m_cursor == 542) Log(0, fmt::format("Written sector #{}'s data block", sector.HdNum()));
  }
  ++m_blockBytesTransferred;
  ++m_cursor;
  if (m_cursor >= MDRSector::kSize) {
    NextSector();
  } else if (m_cursor == MDRSector::kHeaderSize) {
    // The header is complete: the record block waits for its own preamble.
    ResetGapAndSync(std::nullopt);
  }
}

bool MicrodriveUnit::StepGap() {
  // With a countdown of N, N calls report no gap and the next N + 1 report a gap; the last of
  // these reloads both counters for the next round.
  if (m_noGapCountdown > 0) {
    --m_noGapCountdown;
    return false;
  }
  if (m_gapCountdown > 0) {
    --m_gapCountdown;
  } else {
    m_noGapCountdown = m_gapCountdown = kCountdown;
  }
  return true;
}

void MicrodriveUnit::PrepareForMotorStart() {
  m_lastSyncTime = 0;
  m_noGapCountdown = m_gapCountdown = kCountdown;
  // Passing 0 right after clearing m_lastSyncTime makes the difference 0, so starting the motor
  // never counts as a run-on. A head left inside a block still moves to the next one.
  ResetGapAndSync(0);
}
