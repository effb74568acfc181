// Assembled pages, the current location and the one emission step through
// which every byte reaches a page.
#include <algorithm>

#include "assembler/Z80Assembler.h"

namespace glimz80 {

void Z80Assembler::SelectPage(std::uint8_t page) {
  // A trainer lists the bytes of one page: another page ends it.
  if (openTrainer && openTrainer->page != page) FinishTrainer();
  location.ramPage = static_cast<RAMPage>(page);
  currentPage = &pages.try_emplace(page, page).first->second;
  location.address = static_cast<std::uint16_t>(currentPage->base);
}

void Z80Assembler::EmitBytes(const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t count = bytes.size();
  if (count == 0) return;
  const std::uint32_t address = location.address;
  if (!results.firstEmission) results.firstEmission = location.address;
  if (lineBytes == 0) lineAddress = location.address;
  lineBytes += count;

  // Wide arithmetic: an address below the page's window, or a run past its
  // end, is refused before a byte is written.
  const std::uint64_t size = currentPage->data.size();
  const bool below = address < currentPage->base;
  const std::uint64_t offset = below ? 0 : address - currentPage->base;
  if (below || offset + count > size) {
    throw AssemblerError(Status::address_overflow,
                         "Address overflow (" + std::to_string(address + count) + " > " + std::to_string(size) + ")",
                         line.mnemonicColumn);
  }
  std::copy(bytes.begin(), bytes.end(), currentPage->data.begin() + static_cast<std::ptrdiff_t>(offset));
  for (std::uint64_t i = 0; i < count; ++i) currentPage->written.set(offset + i);
  if (openTrainer) {
    for (std::uint64_t i = 0; i < count; ++i) openTrainer->addresses.set((address + i) & 0xFFFF);
  }
  const std::uint32_t last = static_cast<std::uint32_t>(address + count - 1);
  const bool wasEmpty = currentPage->IsEmpty();
  currentPage->lowest = wasEmpty ? address : std::min(currentPage->lowest, address);
  currentPage->highest = wasEmpty ? last : std::max(currentPage->highest, last);
  location.address = static_cast<std::uint16_t>(address + count);  // wraps past 0xFFFF to 0
}

}  // namespace glimz80
