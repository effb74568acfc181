#pragma once
// CSW (Compressed Square Wave) images, versions 1 and 2: the tape signal as a
// run of pulse lengths counted in samples of a fixed sample rate. The whole
// image becomes one block of kind 0x18, decoded by CassetteDeck::DecodeCSW.
//
// Common header: "Compressed Square Wave" (22), 0x1A, major, minor.
// Version 0 or 1: sample rate (2), compression type (1), flags (1; bit 0 the
// initial polarity), 3 reserved bytes, pulse data from offset 32.
// Version 2 and later: sample rate (4), total number of pulses (4),
// compression type (1), flags (1), header extension length E (1), encoding
// application (16, zero-padded), E extension bytes from offset 52, pulse data
// after them.
// Compression 1 is RLE: a non-zero byte is a pulse of that many samples, a
// zero byte is followed by a 4-byte pulse length. Compression 2 (Z-RLE) is
// the RLE stream as one zlib stream.
#include "tape/CassetteTape.h"

class CassetteTapeCSW : public CassetteTape {
 public:
  using CassetteTape::CassetteTape;

  Status Parse() override;
};
