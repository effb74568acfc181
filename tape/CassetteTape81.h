#pragma once
// A ZX81 program file as a tape image: the memory image that the ZX81's SAVE
// writes, from VERSN (0x4009) up to E_LINE, held as one block of kind 0x8A.
//
//   ".p", ".81"  offset 0 VERSN (0x4009); offsets 11-12 E_LINE (u16 LE,
//                address 0x4014); offset 116 the program (PROG, 0x407D)
//   ".p81"       the program's name in ZX81 character codes, bit 7 set on
//                its last byte, at most 128 bytes; then the ".p" layout
#include "foundation/Enums.h"
#include "tape/CassetteTape.h"

class CassetteTape81 : public CassetteTape {
 public:
  CassetteTape81(CassetteDeck* deck, std::shared_ptr<DataSource> source, FileFormat format)
      : CassetteTape(deck, std::move(source)), format_(format) {}

  // ok when the block was added; malformed for a ".p81" name longer than 128
  // characters or one that does not end inside the image; bad_size for a
  // program below 13 bytes or of 32768 bytes or more.
  Status Parse() override;
  Model GetPreferredModel() override { return Model::zx81; }

 private:
  FileFormat format_;
};
