#pragma once
// Tests that need several files of the test material, or rows that do: the
// reason a test skips, or a row is left out, names every file that is
// missing, not only the first one looked for.
#include <initializer_list>
#include <string>
#include <vector>

#include "support/TestData.h"

namespace modeltest {

// The files of `relatives` ("testdata/media/mdr/success.mdr" ...) that the
// test material lacks, and the ROM files of add-ons `addOnROMs` ("if1-2.rom")
// that are not beside the ROMs the test machines boot on
// (testsupport::SpectrumROMsFolder), each by its path in the test material,
// where they come from: the free ROMs have none.
inline std::vector<std::string> MissingFiles(const std::vector<std::string>& relatives,
                                             const std::vector<std::string>& addOnROMs = {}) {
  std::vector<std::string> missing;
  for (const std::string& relative : relatives) {
    if (testsupport::SharedFile(relative).empty()) missing.push_back(relative);
  }
  for (const std::string& name : addOnROMs) {
    if (testsupport::SpectrumROM(name).empty()) missing.push_back("roms/" + name);
  }
  return missing;
}

// The items joined with commas.
inline std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// MissingFiles as "test material not found: a, b"; empty when every one is
// there.
inline std::string MissingMaterial(const std::vector<std::string>& relatives,
                                   const std::vector<std::string>& addOnROMs = {}) {
  const std::vector<std::string> missing = MissingFiles(relatives, addOnROMs);
  return missing.empty() ? std::string() : "test material not found: " + Listed(missing);
}

// The ROM files by name ("48.rom") as paths in the test material.
inline std::vector<std::string> SharedROMs(const std::vector<std::string>& names) {
  std::vector<std::string> relatives;
  for (const std::string& name : names) relatives.push_back("roms/" + name);
  return relatives;
}

// MissingMaterial for ROM files by name, in the test material's roms folder:
// for a test of the original ROMs' own behaviour.
inline std::string MissingSharedROMs(const std::vector<std::string>& names) {
  return MissingMaterial(SharedROMs(names));
}

// True when the test material lacks any of `relatives` or of the add-on ROMs
// `addOnROMs` (as MissingFiles): `row` is then left out, for the files
// missing ("roms/128-0.rom, roms/128-1.rom not found").
inline bool LeftOutWithout(testsupport::RowsLeftOut& leftOut, const std::string& row,
                           const std::vector<std::string>& relatives,
                           const std::vector<std::string>& addOnROMs = {}) {
  const std::vector<std::string> missing = MissingFiles(relatives, addOnROMs);
  if (missing.empty()) return false;
  leftOut.LeaveOut(row, Listed(missing) + " not found");
  return true;
}

// Why a test that boots a Spectrum on the ROM files `names`, the original
// ones or the free ones (testsupport::SpectrumROM), cannot: the reason for
// each missing file; empty when every one is there.
inline std::string MissingSpectrumROMs(const std::vector<std::string>& names) {
  std::string missing;
  for (const std::string& name : names) {
    if (testsupport::SpectrumROM(name).empty())
      missing += (missing.empty() ? "" : "; ") + testsupport::NoSpectrumROMReason(name);
  }
  return missing;
}

// True when a Spectrum cannot boot on the ROM files `names`, the original
// ones or the free ones: `row` is then left out, for each missing file.
inline bool LeftOutWithoutSpectrumROMs(testsupport::RowsLeftOut& leftOut, const std::string& row,
                                       const std::vector<std::string>& names) {
  bool missing = false;
  for (const std::string& name : names) {
    if (!testsupport::SpectrumROM(name).empty()) continue;
    leftOut.LeaveOut(row, testsupport::NoSpectrumROMReason(name));
    missing = true;
  }
  return missing;
}

// The reasons that are not empty, joined with "; ": what a test lacks of
// several kinds (MissingMaterial, MissingSpectrumROMs) in one reason.
inline std::string Reasons(std::initializer_list<std::string> reasons) {
  std::string text;
  for (const std::string& reason : reasons) {
    if (!reason.empty()) text += (text.empty() ? "" : "; ") + reason;
  }
  return text;
}

// The ROM files of each Spectrum model with more than one.
inline const std::vector<std::string> k128ROMFiles = {"128-0.rom", "128-1.rom"};
inline const std::vector<std::string> kPlus2ROMFiles = {"plus2-0.rom", "plus2-1.rom"};
inline const std::vector<std::string> kPlus3ROMFiles = {"plus3-40-0.rom", "plus3-40-1.rom", "plus3-40-2.rom",
                                                        "plus3-40-3.rom"};

}  // namespace modeltest
