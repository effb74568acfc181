#pragma once
// A host for a tape deck and the Spectrum it plays into; no flash loading,
// so the ROM's loader is left waiting for the tape.
#include "models/ModelDeckHost.h"
#include "models/SpectrumTestSettings.h"
#include "models/spectrum/Speccy.h"

namespace spectest {

using SpectrumDeckHost = modeltest::ModelDeckHost<Speccy>;

}  // namespace spectest
