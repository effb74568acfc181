#pragma once
// The three Multiface models; the number is the creation parameter of a
// Multiface (PeripheralType multiface).
#include <cstdint>

#include "foundation/Enums.h"

enum class MultifaceModel : std::int32_t {
  multiface_one = 0,
  multiface_128 = 1,
  multiface_3 = 2,
};

// The model that fits a machine when none is asked for: the 128K and +2 take
// the Multiface 128, the +2A and +3 the Multiface 3, the 16K and 48K the
// Multiface One or, with `multiface128For48k` (the setting
// Multiface128For48kSpectrum), the 128 (it also runs on them); every other
// model the Multiface One.
MultifaceModel GetDefaultMultifaceModel(Model model, bool multiface128For48k);
