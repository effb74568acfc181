#pragma once
// A sound recording of a tape (RIFF/WAVE, PCM or A-law, 8 or 16 bits, mono
// or stereo) as a tape image: one block of kind 0x88 holding one byte per
// sample frame, played as the level of bit 7 for a fixed number of T-states
// per sample. There is no filtering and no threshold.
#include "tape/CassetteTape.h"

class CassetteTapeWAV : public CassetteTape {
 public:
  using CassetteTape::CassetteTape;

  Status Parse() override;
};
