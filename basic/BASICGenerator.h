#pragma once
// Builds a tokenised BASIC program one line of text at a time, in the stored
// form of the ZX80, the ZX81 or the Spectrum: the bytes a machine keeps in
// its program area, ready for a tape file or for memory. Lines are numbered
// 10, 20, 30 and so on. On the Spectrum and the ZX81 every number gets its
// hidden five-byte form behind its digits, as the machines' editors add it,
// so the lines run without having been typed in.
//
// ZX80 line: number (2 bytes, big-endian), codes, 0x76.
// ZX81 and Spectrum line: number (2 bytes, big-endian), length L of the rest
// (2 bytes, little-endian), L codes ending with 0x76 (ZX81) or 0x0D.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Enums.h"

class BASICKeywordTable;

class BASICGenerator {
 public:
  // `table` is the family's keyword table and must outlive the generator.
  BASICGenerator(const BASICKeywordTable* table, Model model);
  virtual ~BASICGenerator() = default;

  // Appends one line. Throws std::runtime_error "Empty BASIC line" for an
  // empty text and "Number out of range" for a number above 65535; the
  // program and the line numbers are then as they were. A model outside the
  // ZX80, ZX81 and Spectrum families adds nothing.
  void AddLine(const std::string& text);

  const std::vector<std::uint8_t>& GetProgram() const { return program; }
  std::vector<std::uint8_t>& GetProgram() { return program; }
  std::uint16_t GetLastLineNumber() const { return lastLineNumber; }
  std::uint16_t GetNextLineNumber() const { return nextLineNumber; }

 private:
  void AddLineZX80(const std::string& text);
  void AddLineZX81(const std::string& text);
  void AddLineSpectrum(const std::string& text);
  // Appends a line with its length field and counts it.
  void AppendLine(const std::vector<std::uint8_t>& body, bool withLength);

  const BASICKeywordTable* table;
  Model model;
  std::uint8_t remToken;
  std::uint8_t numberMarker;
  std::uint8_t lineEnd;
  std::vector<std::uint8_t> program;
  std::uint16_t nextLineNumber = 10;
  std::uint16_t lastLineNumber = 10;
};
