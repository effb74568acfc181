#pragma once
// A ZX80 program file (".o", ".80") as a tape image: the memory image that
// the ZX80's SAVE writes, from 0x4000 up to E_LINE, held whole as one block
// of kind 0x89.
//
//   offset  0   the system variables from 0x4000 (ERR_NR, FLAGS, PPC, ...)
//   offset 10   E_LINE (u16 LE, address 0x400A): the end of the saved area
//   offset 40   the program (PROG, 0x4028), then the variables
#include "foundation/Enums.h"
#include "tape/CassetteTape.h"

class CassetteTape80 : public CassetteTape {
 public:
  using CassetteTape::CassetteTape;

  // ok when the block was added; bad_size for an image below 12 bytes or of
  // 32768 bytes or more.
  Status Parse() override;
  Model GetPreferredModel() override { return Model::zx80; }
};
