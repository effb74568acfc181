#pragma once
// TAP images: the data blocks of a tape without timing. Each record is a
// 16-bit little-endian length n and n body bytes; records follow one another
// with nothing between them.
//
// Spectrum record body: flag byte, data, XOR of all bytes before it. A header
// record is 19 bytes, so a tape starting with a header begins 13 00.
// Jupiter Ace record body: the block's bytes, checksum last; the records
// alternate header, data, header... A header record is 26 bytes, so an Ace
// tape begins 1A 00, and those two bytes decide the family of the whole file.
#include "tape/CassetteTape.h"

class CassetteTapeTAP : public CassetteTape {
 public:
  using CassetteTape::CassetteTape;

  Status Parse() override;
  Model GetPreferredModel() override;
};
