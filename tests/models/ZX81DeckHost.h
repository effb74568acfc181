#pragma once
// A host for a tape deck and the ZX80 or ZX81 it plays into.
#include "models/ModelDeckHost.h"
#include "models/ZX81TestSupport.h"

namespace zx81test {

using ZX81DeckHost = modeltest::ModelDeckHost<ZX81>;

}  // namespace zx81test
