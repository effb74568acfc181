// Microdrive cartridge images: load, then run the file tools over the
// catalogue (every file read and checked, the BASIC listed) and drive the
// tape as the Interface 1 ROM does for a bounded number of bytes: reads
// across blocks and sectors, a preamble and a header written from the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QuietLog.h"
#include "basic/BASICListing.h"
#include "foundation/DataSource.h"
#include "peripherals/microdrive/MicrodriveUnit.h"

namespace {
volatile std::uint8_t sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Longer inputs are refused by size alone.
  if (size > MicrodriveUnit::kMaxImageSize + 1) return 0;
  fuzzsupport::QuietLog();
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(std::vector<std::uint8_t>(data, data + size), "fuzz.mdr");
  MicrodriveUnit unit(nullptr, 1);
  if (unit.InsertCartridge(source, false) != Status::ok) return 0;

  std::vector<MicrodriveCatalogueEntry> catalogue;
  unit.GetCatalogue(catalogue);
  for (const MicrodriveCatalogueEntry& entry : catalogue) {
    MicrodriveFile file;
    if (unit.ReadFile(entry.raw_filename, file, true) == Status::ok && !file.bytes.empty())
      sink = static_cast<std::uint8_t>(sink ^ file.bytes.front() ^ file.bytes.back());
  }
  BASICListing listing;
  unit.ListBASICPrograms(listing);
  sink = static_cast<std::uint8_t>(sink ^ unit.GetVolumeName().size() ^ unit.CheckCartridge());

  unit.PrepareForMotorStart();
  std::uint64_t time = 0;
  for (int i = 0; i < 2000; ++i) {
    sink = static_cast<std::uint8_t>(sink ^ unit.ReadByte());
    if (i % 37 == 0) unit.ResetGapAndSync(time += 70000);
  }
  for (int i = 0; i < 10; ++i) unit.WriteByte(0x00);
  unit.WriteByte(0xFF);
  unit.WriteByte(0xFF);
  for (std::size_t i = 0; i < 600 && i < size; ++i) unit.WriteByte(data[i]);
  // The modified cartridge has no file to go back to: ejecting just drops it.
  unit.EjectCartridge();
  return 0;
}
