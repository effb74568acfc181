// Zip archives as the loaders open them: the archive's members walked in
// directory order with their directory records read (as the host picks a
// member), then the first member of an accepted type chosen and inflated
// through DataSource, under a small output cap.
#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "FuzzSupport.h"
#include "QuietLog.h"
#include "foundation/CZip.h"
#include "foundation/DataSource.h"

namespace {

// The most bytes one member may inflate to here; the host's own cap is larger,
// but the checks against it are the same code.
constexpr std::size_t kMemberCap = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzzsupport::kMaxInput) return 0;
  fuzzsupport::QuietLog();
  const std::filesystem::path archive = fuzzsupport::WriteScratch("fuzz.zip", data, size);

  {
    CZip zip(archive);
    if (zip.handle == nullptr) return 0;
    int members = 0;
    for (int result = zip.GoToFirstFile(); result == UNZ_OK && members < 1000;
         result = zip.GoToNextFile(), ++members) {
      (void)zip.ReadCurrentFileInfo();
    }
  }

  DataSource source;
  source.SetPath(archive);
  source.acceptedExtensions = {".tap", ".tzx", ".csw", ".pok", ".z80", ".sna", ".szx", ".txt", ".bin"};
  std::vector<std::uint8_t> bytes;
  (void)source.Load(bytes, kMemberCap);
  return 0;
}
