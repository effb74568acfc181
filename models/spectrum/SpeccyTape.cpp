// The Spectrum's tape lines, handed to its tape traps: the EAR input of a ULA
// port read and the ROM's SAVE routine at its first port write.
#include "machine/MachineHostServices.h"
#include "models/spectrum/Speccy.h"
#include "models/spectrum/SpectrumTapeTraps.h"

bool Speccy::ReadTapeEar(TapeDeckLink& link, std::uint8_t& value) {
  return tapeTraps_->ReadEar(link, value);
}

void Speccy::SaveTrap() {
  tapeTraps_->SaveTrap(GetTapeDeck());
}
