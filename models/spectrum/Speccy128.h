#pragma once
// The ZX Spectrum 128K and +2: 128 KiB of RAM in eight 16 KiB pages, two ROMs
// (record 0 the 128K editor, record 1 48K BASIC), the built-in AY and the
// paging port 0x7FFD:
//   bits 0-2  RAM page at 0xC000
//   bit 3     the ULA displays page 7 (else page 5)
//   bit 4     ROM record 1 at 0x0000 (else record 0)
//   bit 5     lock: further writes are ignored until reset
// Pages 5 and 2 sit fixed at 0x4000 and 0x8000. The odd pages share the bus
// with the ULA and are contended wherever they are paged in.
//
// A switch of the displayed page takes effect at the beam: the rows the beam
// has drawn since the previous switch are copied from the page shown in the
// meantime, and writes to the newly displayed page (through 0x4000 or 0xC000)
// are followed mid-frame like writes to page 5 on the 48K.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "models/spectrum/Speccy.h"

class Speccy128 : public Speccy {
 public:
  // model: spectrum_128k or spectrum_plus2 (anything else fails Initialise).
  Speccy128(Model model, MachineHostServices& host);

  // Loads the two ROMs, sets timings, contention, the frame events and the
  // built-in AY, and resets. bad_param for a model whose row has not the two
  // ROMs this class pages between (any but the 128K and +2).
  Status Initialise() override;
  std::uint8_t GetPagedRAMPage() const override { return ramPageAtC000_; }
  void UpdateMemoryMap() override;
  void GetRAMPageNumbers(std::vector<std::uint8_t>& pages) const override;
  bool IsRAMPageable() const override { return true; }
  // The frame-start copy of the displayed page; forgets the frame's last
  // switch point.
  void RefreshScreen() override;
  bool IsROMPageable() const override { return true; }
  std::uint8_t GetRAMPageAtC000() const override { return ramPageAtC000_; }
  // The whole space, with pages 0-7 switched into the top 16 KiB.
  MemoryLayout GetMemoryLayout() const override;
  void Reset() override;
  void DumpModelState(std::vector<std::string>& lines) const override;
  // A named RAM page's byte at 0xC000 and above; a named ROM's byte below 0x4000.
  bool PeekPaged(const PageDescriptor& where, std::uint8_t& value) const override;
  bool PokePaged(const PageDescriptor& where, std::uint8_t value) override;

  // ---- Family operations ----
  // 48K once paging is locked: the software can no longer see the rest.
  Model GetEffectiveModel() const override;
  bool IsOriginalModel() const override { return GetModel() == Model::spectrum_128k; }
  bool Is128Class() const override { return true; }
  void WritePort7FFD(std::uint8_t value) override;
  std::uint8_t GetLastPort7FFD() const override { return lastPort7FFD_; }
  const std::uint8_t* GetRAMPagePointer(std::uint8_t page) const override;
  const std::uint8_t* GetDisplayMemory() const override;
  // The ULA's ports, then 0x7FFD wherever address bits 15 and 1 are low. A
  // read there also pages: the byte on the bus lands in the paging latch.
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;
  void HasBeamPassedAddress(std::uint16_t address, std::uint8_t value) override;

  // The ROM record that bit 4 of the paging port selects.
  virtual const ROMImage& GetPagedROMImage() const;
  // The odd pages 1, 3, 5 and 7.
  virtual bool IsRAMPageContended(std::uint8_t page) const { return (page & 1) != 0; }

  // Brings the canvas up to the beam (column `column`, line `line` of the
  // paper) from the page displayed since the last switch point, when a switch
  // is pending; the first switch of a frame copies from the top of the paper.
  void CopyDisplayUpToBeam(int column, int line);

 protected:
  // Stores a paging port value and maps it, then switches the displayed page
  // at the beam; the lock is the caller's to test.
  void SetPort7FFD(std::uint8_t value);
  // Maps the RAM page of each 16 KiB bank (255 for the paged ROM at 0x0000)
  // and contends the banks whose page is contended.
  void MapBanks(const std::array<std::uint8_t, 4>& pages);

 public:

  std::uint8_t GetDisplayPage() const { return displayPage_; }
  // The RAM page in each 16 KiB bank: 255 for the ROM, then 5, 2 and the page
  // at 0xC000.
  const std::array<std::uint8_t, 4>& GetBankPages() const { return bankPages_; }

 private:
  std::uint8_t ramPageAtC000_ = 0;
  std::array<std::uint8_t, 4> bankPages_{255, 5, 2, 0};
  // Where the display page last switched in this frame; line -100: not since
  // the frame start.
  std::int32_t pendingColumn_ = 0;
  std::int32_t pendingLine_ = -100;
  std::uint8_t lastPort7FFD_ = 0;
  // A switch point is recorded and its rows are not copied yet.
  bool pending_ = false;
  // The display bit in force since the switch point.
  std::uint8_t pendingPageBit_ = 0;
  std::uint8_t displayBit_ = 0;
  std::uint8_t displayPage_ = 0;  // 5 or 7; 0 until the port is first written
};
