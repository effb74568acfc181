// The Interface 1 file system read out of a unit's cartridge without running
// the machine: volume name, catalogue, a file's bytes gathered from its
// records (with checks of checksums, record numbers and the sector count),
// a check of every file, and the BASIC on the cartridge.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "basic/BASICListing.h"
#include "basic/BASICProgramLister.h"
#include "basic/BASICVariablesLister.h"
#include "basic/KeywordTables.h"
#include "foundation/DataSource.h"
#include "foundation/GlimmyLog.h"
#include "foundation/TextFormat.h"
#include "peripherals/microdrive/MicrodriveUnit.h"

namespace {

void Log(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[MDRV] " + text); }

constexpr std::uint8_t kHiddenNumberMarker = 14;
constexpr std::uint8_t kDefaultArrayName = 37;
constexpr std::size_t kFileHeaderSize = 9;

}  // namespace

std::string MicrodriveUnit::GetVolumeName() const {
  std::string name;
  for (const MDRSector& sector : m_sectors)
    if (sector.GetVolumeName(name)) return name;
  return "<NO-VOL-NAME>";
}

void MicrodriveUnit::GetCatalogue(std::vector<MicrodriveCatalogueEntry>& out) const {
  out.clear();
  for (const MDRSector& sector : m_sectors) {
    // This is stricter than ReadFile, which does not test the header checksum. A record whose
    // header is damaged is therefore not counted here but can still be gathered there.
    if (!sector.HasValidHeader() || !sector.IsUsedRecord()) continue;
    const auto name = sector.RecName();
    // Names are matched on their ten raw bytes, not on the displayed text, so two names that look
    // alike after trimming or conversion stay separate files.
    const auto found = std::find_if(out.begin(), out.end(), [&](const MicrodriveCatalogueEntry& entry) {
      return std::equal(name.begin(), name.end(), entry.raw_filename.begin());
    });
    if (found != out.end()) {
      ++found->num_sectors;
      continue;
    }
    MicrodriveCatalogueEntry entry;
    sector.FillCatalogueEntry(entry);
    entry.num_sectors = 1;
    out.push_back(std::move(entry));
  }
  // Sorting on raw bytes makes the order independent of where files lie on the tape and puts
  // secret files, whose first byte is 0, at the front.
  std::sort(out.begin(), out.end(), [](const MicrodriveCatalogueEntry& a, const MicrodriveCatalogueEntry& b) {
    return a.raw_filename < b.raw_filename;
  });
}

void MicrodriveUnit::LogRecordNumbers(const std::map<std::uint8_t, std::size_t>& records) const {
  std::string text;
  // The map is ordered by its key, so the numbers come out ascending whatever the tape order was.
  for (const auto& [number, index] : records) {
    if (!text.empty()) text += ',';
    text += std::to_string(number);
  }
  Log(0, "recnums for this file: " + text);
}

// Works in stages: find the file's sectors, check that record 0 exists, check the numbering, check
// the count, then copy the data. A missing file, a missing record 0 or a wrong count ends it with
// an error status and no bytes. Duplicates, bad checksums and gaps in the numbering only raise
// out.issues, so Status::ok alone does not mean the file is without problems. `checking` adds log
// lines and changes no result.
Status MicrodriveUnit::ReadFile(MDRSector::Name name, MicrodriveFile& out, bool checking) const {
  out.bytes.clear();
  out.issues = 0;
  // Maps a record number to its index in m_sectors. Its order by number is what lets the copy
  // below join records that lie on the tape in another order.
  std::map<std::uint8_t, std::size_t> records;
  bool recordZero = false;
  bool badChecksum = false;
  const std::string nameText = GetMicrodriveFilenameText(name);

  for (std::size_t i = 0; i < m_sectors.size(); ++i) {
    const MDRSector& sector = m_sectors[i];
    if (!sector.BelongsToFile(name)) continue;
    const std::uint8_t recnum = sector.RecNum();
    if (const auto seen = records.find(recnum); seen != records.end()) {
      ++out.issues;
      Log(1, fmt::format("Duplicate recnum of {} in sector #{}({}), previously seen in sector #{}({})", recnum, i,
                         sector.HdNum(), seen->second, m_sectors[seen->second].HdNum()));
    }
    // With a duplicate number the later sector replaces the earlier one, so records.size() counts
    // distinct numbers and not sectors found.
    records[recnum] = i;
    if (recnum == 0) {
      sector.FillCatalogueEntry(out.header);
      recordZero = true;
    }
    if (!sector.IsDataChecksumValid()) {
      // The damaged data is kept and copied all the same; the flag only holds back the "all
      // checksums match" message.
      badChecksum = true;
      ++out.issues;
      Log(2, fmt::format("Sector #{} (formatted #{}, recnum {}) checksum expected: {}, got {}", i, sector.HdNum(),
                         recnum, utils::Hex8(sector.DataChk()), utils::Hex8(sector.DataChecksum())));
    }
  }

  if (records.empty()) {
    Log(1, "Unable to find any sector records belonging to file '" + nameText + "'");
    return Status::not_found;
  }
  if (checking && !badChecksum) Log(0, fmt::format("All {} sector data checksums match the data", records.size()));
  if (!recordZero) {
    ++out.issues;
    Log(1, "Unable to find recnum #0 for the file '" + nameText + "'");
    if (checking) LogRecordNumbers(records);
    return Status::malformed;
  }

  std::uint32_t sequenceIssues = 0;
  std::uint32_t k = 0;
  std::uint8_t expected = 0;
  for (const auto& [number, index] : records) {
    if (number != expected) {
      Log(2, fmt::format("recnum #{} was expected to be {} next in the sequence, but is actually {}", k, expected,
                         number));
      ++sequenceIssues;
    }
    // Expecting the number after the one just seen makes a gap count once: 0, 1, 3, 4 reports only
    // the 3, and the 4 is in sequence again.
    expected = static_cast<std::uint8_t>(number + 1);
    ++k;
  }
  if (sequenceIssues != 0) {
    // However many breaks the sequence has, they add a single issue to the total.
    ++out.issues;
    if (checking) LogRecordNumbers(records);
    Log(1, fmt::format("{} issues were found with the recnum values, which may cause issues when the Interface 1 "
                       "reads the file",
                       sequenceIssues));
  } else if (checking) {
    Log(0, fmt::format("All {} recnums are present and in sequence", records.size()));
  }

  const std::size_t length = out.header.length;
  // This is length plus the 9-byte header, divided by 512 and rounded up. A length of 503 gives
  // 1023 / 512 = 1 sector, exactly full; 504 gives 1024 / 512 = 2. An empty file still needs one
  // sector for its header.
  const std::size_t expectedSectors = (length + 520) / MDRSector::kDataSize;
  if (expectedSectors != records.size()) {
    ++out.issues;
    Log(1, fmt::format("Expected to find {} sectors belonging to file '{}', but only seen {}", expectedSectors,
                       nameText, records.size()));
    return Status::incomplete;
  }

  // `remaining` counts the file header too. For a length of 600 it starts at 609: the first record
  // uses 512 and yields 503 bytes, the second yields the other 97. The length in the file header
  // sets these amounts; the records' own reclen is not used.
  std::size_t remaining = length + kFileHeaderSize;
  bool first = true;
  for (const auto& [number, index] : records) {
    const std::size_t n = std::min(remaining, MDRSector::kDataSize);
    const std::size_t skip = first ? kFileHeaderSize : 0;
    const auto data = m_sectors[index].bytes.begin() + MDRSector::kData;
    // With a length of 0 both n and skip are 9, so the test keeps the header out of the result and
    // nothing is copied.
    if (n > skip) out.bytes.insert(out.bytes.end(), data + static_cast<std::ptrdiff_t>(skip),
                                   data + static_cast<std::ptrdiff_t>(n));
    remaining -= n;
    first = false;
  }
  return Status::ok;
}

std::uint64_t MicrodriveUnit::CheckCartridge() const {
  if (!m_cartridgePresent) {
    Log(0, fmt::format("No cartridge present in Microdrive unit {}. Cannot check cartridge image.", m_unitNumber));
    return 0;
  }
  Log(0, fmt::format("Checking the cartridge with the volume name '{}' in unit #{} for errors.", GetVolumeName(),
                     m_unitNumber));
  Log(0, "Gathering filenames on the cartridge...");
  std::vector<MicrodriveCatalogueEntry> catalogue;
  GetCatalogue(catalogue);
  Log(0, fmt::format("Found {} files:", catalogue.size()));
  for (const MicrodriveCatalogueEntry& entry : catalogue)
    Log(0, fmt::format("{:>12} (hex {}), type {}, size {}", entry.filename, GetRawFilenameHex(entry.raw_filename),
                       entry.type, entry.length));
  std::uint64_t withErrors = 0;
  for (const MicrodriveCatalogueEntry& entry : catalogue) {
    Log(0, "Checking file '" + entry.filename + "'...");
    MicrodriveFile file;
    // Both tests are needed, since a file with a bad data checksum still returns Status::ok. A
    // file counts once however many issues it has, so the return value is a number of files.
    if (ReadFile(entry.raw_filename, file, true) != Status::ok || file.issues != 0) ++withErrors;
  }
  Log(withErrors == 0 ? 3 : 2,
      fmt::format("{} files on the cartridge checked. {} have errors.", catalogue.size(), withErrors));
  return withErrors;
}

void MicrodriveUnit::ListBASICPrograms(BASICListing& out) const {
  const std::string volume = GetVolumeName();
  out.header = fmt::format("--- START OF MICRODRIVE CART '{}' IN UNIT {} ---", volume, m_unitNumber);
  out.footer = fmt::format("--- END OF MICRODRIVE CART '{}' IN UNIT {} ---", volume, m_unitNumber);
  out.source = m_source ? m_source->GetLocationUtf8() : std::string();
  out.blocks.clear();
  const BASICKeywordTable& table = *spectrum::GetKeywordTable48();

  std::vector<MicrodriveCatalogueEntry> catalogue;
  GetCatalogue(catalogue);
  for (const MicrodriveCatalogueEntry& entry : catalogue) {
    if (entry.type > 2) continue;
    MicrodriveFile file;
    // A file that cannot be gathered is left out of the listing without ending it. One that has
    // issues but returns ok is listed from the bytes as they are.
    if (ReadFile(entry.raw_filename, file, false) != Status::ok) continue;
    BASICListingBlock block;
    block.fileName = entry.filename;
    block.rawFileName = entry.raw_filename;
    if (entry.type != 0) {
      block.variablesHeader = fmt::format("--- {} ARRAY FILE '{}' ---", entry.type == 2 ? "CHARACTER" : "NUMBER",
                                          entry.filename);
      // The array as the variables area holds it: name byte and length first.
      const std::size_t length = std::min<std::size_t>(file.bytes.size(), 0xFFFF);
      // The saved file holds the array's body only, so the name and a little-endian length are put
      // in front for ListVariables. A body of 300 bytes gets the length bytes 0x2C and 0x01. The
      // clamp above keeps the length within two bytes.
      std::vector<std::uint8_t> area{entry.array_name.value_or(kDefaultArrayName),
                                     static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
      area.insert(area.end(), file.bytes.begin(), file.bytes.end());
      basic::ListVariables(memview(area), block.variableLines, table, Model::spectrum_48k);
    } else {
      block.programHeader = fmt::format("--- PROGRAM FILE '{}'", entry.filename);
      if (entry.autorun_line) block.programHeader += fmt::format(" AUTOSTART LINE {}", *entry.autorun_line);
      block.programHeader += " ---";
      const auto& programLength = file.header.program_length;
      // A program length beyond the bytes gathered would make the view run past the buffer, so
      // such a file gets no listing.
      if (programLength && file.bytes.size() >= *programLength) {
        basic::ListProgram(memview(file.bytes.data(), *programLength), table, kHiddenNumberMarker,
                           block.programLines);
        // Whatever follows the program is its saved variables: a file of 200 bytes with a program
        // length of 150 has 50 bytes of them. With equal sizes there is no variables section.
        if (file.bytes.size() > *programLength) {
          block.variablesHeader = fmt::format("--- VARIABLES IN FILE '{}' ---", entry.filename);
          basic::ListVariables(memview(file.bytes.data() + *programLength, file.bytes.size() - *programLength),
                               block.variableLines, table, Model::spectrum_48k);
        }
      }
    }
    // Headers alone do not keep a block: a file that produced no lines is dropped.
    if (!block.programLines.empty() || !block.variableLines.empty()) out.blocks.push_back(std::move(block));
  }
}
