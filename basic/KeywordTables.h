#pragma once
// The five BASIC vocabularies of the process: Spectrum 48K, Spectrum 128K,
// ZX80, ZX81 and Jupiter Ace. Each is built once, on first request from any
// thread, and only read afterwards; the pointers stay valid until the process
// ends.
#include "foundation/Enums.h"
#include "basic/BASICKeywordTable.h"

// The table of the model's family: the Spectrum 48K table for every Spectrum
// model, the ZX80, ZX81 or Jupiter Ace table; null for a value above ace.
const BASICKeywordTable* GetBASICKeywordTable(Model model);

namespace spectrum {
const BASICKeywordTable* GetKeywordTable48();
// The table a Spectrum of this model lists and tokenises with: 48K for the
// 16K and 48K, the 128K table (SPECTRUM and PLAY at 163 and 164) for the rest.
const BASICKeywordTable* GetKeywordTable(Model model);
}  // namespace spectrum

namespace zx81 {
const BASICKeywordTable* GetKeywordTable();
}  // namespace zx81
