// Microdrive tape throughput as the Interface 1 ROM drives it: whole sectors
// read (gap, header block, gap, record block) and written (each block after
// its preamble), the per-byte path of every cartridge LOAD and SAVE.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/DataSource.h"
#include "peripherals/microdrive/MicrodriveUnit.h"

namespace {

// A unit holding a blank cartridge of 180 sectors, its motor running.
std::unique_ptr<MicrodriveUnit> RunningUnit() {
  auto source = std::make_shared<DataSource>();
  source->SetMemoryData(std::vector<std::uint8_t>(180 * MDRSector::kSize, 0x5A), "bench.mdr");
  auto unit = std::make_unique<MicrodriveUnit>(nullptr, 1);
  unit->InsertCartridge(source, false);
  unit->PrepareForMotorStart();
  return unit;
}

void BM_MicrodriveReadSectors(benchmark::State& state) {
  auto unit = RunningUnit();
  std::uint64_t time = 0;
  std::uint32_t sum = 0;
  for (auto _ : state) {
    unit->ResetGapAndSync(time += 100);
    for (std::size_t i = 0; i < MDRSector::kHeaderSize; ++i) sum += unit->ReadByte();
    unit->ResetGapAndSync(time += 100);
    for (std::size_t i = 0; i < MDRSector::kRecordSize; ++i) sum += unit->ReadByte();
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MDRSector::kSize);
}
BENCHMARK(BM_MicrodriveReadSectors);

void BM_MicrodriveWriteSectors(benchmark::State& state) {
  auto unit = RunningUnit();
  const auto block = [&unit](std::size_t length) {
    for (int i = 0; i < 10; ++i) unit->WriteByte(0x00);
    unit->WriteByte(0xFF);
    unit->WriteByte(0xFF);
    for (std::size_t i = 0; i < length; ++i) unit->WriteByte(static_cast<std::uint8_t>(i));
  };
  std::uint64_t time = 0;
  for (auto _ : state) {
    unit->ResetGapAndSync(time += 100);
    block(MDRSector::kHeaderSize);
    block(MDRSector::kRecordSize);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * MDRSector::kSize);
}
BENCHMARK(BM_MicrodriveWriteSectors);

}  // namespace
