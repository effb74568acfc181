/*
 * Turns a line of text into stored program bytes by picking a path per model family and letting
 * the keyword table produce the codes in a temporary body. The ZX81 and Spectrum paths then scan
 * that body for digit runs outside quotes and insert a number form behind them. AppendLine comes
 * last and is the one step here that changes the program and the line counters, so an exception
 * during the scan leaves both untouched.
 */
#include "basic/BASICGenerator.h"

#include <climits>
#include <cstddef>
#include <stdexcept>

#include "basic/BASICKeywordTable.h"
#include "basic/SinclairNumber.h"

namespace {

constexpr std::uint8_t kZX81Quote = 0x0B;
constexpr std::uint8_t kZX81Digit0 = 28;
constexpr std::uint8_t kZX81Digit9 = 37;

// The value of the run of decimal digits at the start of `digits`, or false
// when it does not fit a signed 32-bit integer. Throws "Number out of range"
// above 65535: a line number or an address the callers cannot mean.
bool ParseRun(const std::string& digits, std::int64_t& value) {
  value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Testing after every digit stops the loop just past INT_MAX, so a run of hundreds of digits
    // cannot overflow the 64-bit value.
    if (value > INT_MAX) return false;
  }
  // The limit lets the Spectrum path store the value in two bytes.
  if (value > 0xFFFF) throw std::runtime_error("Number out of range");
  return true;
}

}  // namespace

// The codes follow from the model alone: a ZX81 gets 0xEA, 0x7E and 0x76, a Spectrum 0xEA, 0x0E
// and 0x0D.
BASICGenerator::BASICGenerator(const BASICKeywordTable* table, Model model)
    : table(table),
      model(model),
      remToken(model == Model::zx80 ? 0xFE : 0xEA),
      numberMarker(model == Model::zx80 ? 0x00 : model == Model::zx81 ? 0x7E : 0x0E),
      lineEnd(model == Model::zx80 || model == Model::zx81 ? 0x76 : 0x0D) {}

void BASICGenerator::AddLine(const std::string& text) {
  if (text.empty()) throw std::runtime_error("Empty BASIC line");
  switch (model) {
    case Model::zx80: AddLineZX80(text); break;
    case Model::zx81: AddLineZX81(text); break;
    case Model::spectrum_16k:
    case Model::spectrum_48k:
    case Model::spectrum_128k:
    case Model::spectrum_plus2:
    case Model::spectrum_plus2A:
    case Model::spectrum_plus3: AddLineSpectrum(text); break;
    default: break;
  }
}

// The body must already contain its line end, since the length counts it: 300 codes give the bytes
// 2C 01. The line number goes out high byte first, so the first line starts with 00 0A.
void BASICGenerator::AppendLine(const std::vector<std::uint8_t>& body, bool withLength) {
  program.push_back(static_cast<std::uint8_t>(nextLineNumber >> 8));
  program.push_back(static_cast<std::uint8_t>(nextLineNumber & 0xFF));
  if (withLength) {
    program.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    program.push_back(static_cast<std::uint8_t>((body.size() >> 8) & 0xFF));
  }
  program.insert(program.end(), body.begin(), body.end());
  lastLineNumber = nextLineNumber;
  nextLineNumber = static_cast<std::uint16_t>(nextLineNumber + 10);
}

void BASICGenerator::AddLineZX80(const std::string& text) {
  std::vector<std::uint8_t> body;
  table->Tokenise(text, body, Model::zx80);
  body.push_back(lineEnd);
  AppendLine(body, false);
}

void BASICGenerator::AddLineSpectrum(const std::string& text) {
  std::vector<std::uint8_t> body;
  // Every Spectrum model stores the 48K vocabulary in its programs.
  table->Tokenise(text, body, Model::spectrum_48k);
  // A line that opens with REM is a remark, so its digits get no hidden form.
  if (!body.empty() && body.front() != remToken) {
    // An apostrophe toggles the quote state as a double quote does, as the
    // tape builder has always done; numbers after it stay without a hidden form.
    std::uint8_t quote = 0;
    std::size_t i = 0;
    while (i < body.size()) {
      const std::uint8_t c = body[i];
      if (c == '"' || c == '\'') {
        quote = quote == c ? 0 : c;
        ++i;
        continue;
      }
      if (quote != 0 || c < '0' || c > '9') {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < body.size() && body[end] >= '0' && body[end] <= '9') ++end;
      std::int64_t value = 0;
      const std::string digits(body.begin() + static_cast<std::ptrdiff_t>(i),
                               body.begin() + static_cast<std::ptrdiff_t>(end));
      if (!ParseRun(digits, value)) {
        ++i;
        continue;
      }
      // The value sits low byte first in the fourth and fifth byte: 1000 is 0x03E8, so the six
      // bytes are 0E 00 00 E8 03 00.
      const std::uint8_t hidden[6] = {numberMarker, 0, 0, static_cast<std::uint8_t>(value & 0xFF),
                                      static_cast<std::uint8_t>(value >> 8), 0};
      body.insert(body.begin() + static_cast<std::ptrdiff_t>(end), std::begin(hidden), std::end(hidden));
      // Skipping the inserted bytes matters because they can look like text: the 50 stored for the
      // number 50 is also the code of the digit 2.
      i = end + 6;
    }
  }
  body.push_back(lineEnd);
  AppendLine(body, true);
}

void BASICGenerator::AddLineZX81(const std::string& text) {
  std::vector<std::uint8_t> body;
  table->Tokenise(text, body, Model::zx81);
  if (!body.empty() && body.front() != remToken) {
    bool inString = false;
    std::size_t i = 0;
    while (i < body.size()) {
      const std::uint8_t c = body[i];
      if (c == kZX81Quote) {
        inString = !inString;
        ++i;
        continue;
      }
      if (inString || c < kZX81Digit0 || c > kZX81Digit9) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < body.size() && body[end] >= kZX81Digit0 && body[end] <= kZX81Digit9) ++end;
      // The ZX81 digits 0-9 are the codes 28-37.
      std::string digits;
      // Codes 29 and 33 become "15", the ASCII form that ParseRun expects.
      for (std::size_t k = i; k < end; ++k) digits += static_cast<char>('0' + body[k] - kZX81Digit0);
      std::int64_t value = 0;
      if (!ParseRun(digits, value)) {
        ++i;
        continue;
      }
      std::vector<std::uint8_t> hidden = basic::EncodeFloat(static_cast<double>(value));
      // The marker goes in front so that hidden.size() counts it too and the jump below clears the
      // whole insertion.
      hidden.insert(hidden.begin(), numberMarker);
      body.insert(body.begin() + static_cast<std::ptrdiff_t>(end), hidden.begin(), hidden.end());
      i = end + hidden.size();
    }
  }
  body.push_back(lineEnd);
  AppendLine(body, true);
}
