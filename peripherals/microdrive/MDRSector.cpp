/*
 * Interprets the raw bytes of one cartridge sector: checksums, tests for a valid header or a used
 * record, and the texts and catalogue fields taken from them. The tests build on each other:
 * BelongsToFile and FillCatalogueEntry both rely on IsUsedRecord, so a free or damaged descriptor
 * never yields a name. Nothing here changes the sector.
 */
#include "peripherals/microdrive/MDRSector.h"

#include <algorithm>

#include <fmt/format.h>

#include "basic/KeywordTables.h"
#include "foundation/TextFormat.h"
#include "peripherals/microdrive/MicrodriveCatalogue.h"

namespace {

bool IsTrailingSpace(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string TrimmedText(std::span<const std::uint8_t> bytes) {
  std::size_t length = bytes.size();
  while (length > 0 && IsTrailingSpace(bytes[length - 1])) --length;
  return spectrum::GetKeywordTable48()->Detokenise(bytes.data(), length);
}

}  // namespace

std::uint8_t MicrodriveChecksum(std::span<const std::uint8_t> bytes) {
  // Adding up first and reducing once is enough, as 512 bytes of 255 make only 130560. Bytes 200
  // and 100 give 300, so 45; a sum of 255 gives 0, and the result is never 255.
  std::uint32_t sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum % 255);
}

std::uint8_t MDRSector::HeaderChecksum() const { return MicrodriveChecksum(std::span(bytes).subspan(0, 14)); }

std::uint8_t MDRSector::DescriptorChecksum() const { return MicrodriveChecksum(std::span(bytes).subspan(15, 14)); }

std::uint8_t MDRSector::DataChecksum() const { return MicrodriveChecksum(std::span(bytes).subspan(kData, kDataSize)); }

bool MDRSector::HasValidHeader() const {
  return hdformatted && recformatted && (HdFlag() & 0x01) != 0 && HdChk() == HeaderChecksum();
}

bool MDRSector::IsUsedRecord() const {
  // Neither the header checksum nor the data checksum is tested here; callers that care check them
  // separately. The second name byte counts because a secret file's first byte is 0.
  return hdformatted && recformatted && (HdFlag() & 0x01) != 0 && IsRecordInUse() &&
         DesChk() == DescriptorChecksum() && (bytes[kRecName] != 0 || bytes[kRecName + 1] != 0);
}

bool MDRSector::BelongsToFile(Name name) const {
  return IsUsedRecord() && std::equal(name.begin(), name.end(), RecName().begin());
}

bool MDRSector::GetVolumeName(std::string& out) const {
  if (!HasValidHeader()) return false;
  out = TrimmedText(HdName());
  return true;
}

bool MDRSector::FillCatalogueEntry(MicrodriveCatalogueEntry& entry) const {
  // Cleared before the test, so a caller that ignores a false result does not see the fields of an
  // earlier entry.
  entry = MicrodriveCatalogueEntry{};
  if (!IsUsedRecord()) return false;
  // Both RecName() calls view the same `bytes` array, so their iterators form one range.
  std::copy(RecName().begin(), RecName().end(), entry.raw_filename.begin());
  entry.hidden = entry.raw_filename[0] == 0;
  entry.type = bytes[kData];
  entry.filename = GetMicrodriveFilenameText(RecName());
  entry.length = Word(kData + 1);
  switch (entry.type) {
    case 0:
      entry.program_length = Word(kData + 5);
      if (Word(kData + 7) < 0x8000) entry.autorun_line = Word(kData + 7);
      break;
    case 1:
    case 2:
      entry.array_name = bytes[kData + 5];
      break;
    case 3:
      entry.load_address = Word(kData + 3);
      break;
    default:
      break;
  }
  return true;
}

std::string MDRSector::HeaderText() const {
  return fmt::format("hdflag:{}, hdnum:{}, NU1:{}, NU2:{}, hdname:{:10s}, hdchk:{}", utils::Hex8(HdFlag()),
                     utils::Hex8(HdNum()), utils::Hex8(bytes[2]), utils::Hex8(bytes[3]),
                     GetMicrodriveFilenameText(HdName()), utils::Hex8(HdChk()));
}

std::string MDRSector::RecordText() const {
  // Shows only the flag bits, so a record with a bad descriptor checksum or no name can still read
  // as in use.
  const bool inUse = (HdFlag() & 0x01) != 0 && IsRecordInUse();
  return fmt::format("recflag:{}, recnum:{}, reclen:{}, recname:{:10s}, deschk:{}, inuse:{}", utils::Hex8(RecFlag()),
                     utils::Hex8(RecNum()), utils::Hex16(RecLen()), GetMicrodriveFilenameText(RecName()),
                     utils::Hex8(DesChk()), inUse ? "true" : "false");
}

std::string GetMicrodriveFilenameText(std::span<const std::uint8_t, 10> name) {
  if (name[0] != 0) return TrimmedText(name);
  // The leading 0 is skipped and the other nine bytes are converted untrimmed, so trailing spaces
  // stay in front of the suffix.
  return spectrum::GetKeywordTable48()->Detokenise(name.data() + 1, name.size() - 1) + " [secret filename]";
}

std::string GetRawFilenameHex(std::span<const std::uint8_t, 10> name) {
  std::string text;
  for (std::uint8_t b : name) {
    if (!text.empty()) text += ' ';
    text += utils::Hex8(b);
  }
  return text;
}
