#pragma once
// The console emitter: prints the text (not the time) with a line end,
// coloured by severity on a terminal (warning yellow, error red, success
// green), plain otherwise. While quiet, information (level 0) is not printed.
#include <iosfwd>

#include "foundation/GlimmyLogEmitter.h"

class GlimmyLogEmitterStdOut final : public GlimmyLogEmitter {
 public:
  // Standard output, coloured when it is a terminal.
  explicit GlimmyLogEmitterStdOut(bool quiet);
  // Another stream, coloured as told (tests, or a caller that knows better).
  GlimmyLogEmitterStdOut(bool quiet, std::ostream& out, bool colour);
  // Info and success entries on `out`; warnings and errors on `err`, so that
  // a listing sent to a file or a pipe holds only the listing.
  GlimmyLogEmitterStdOut(bool quiet, std::ostream& out, bool colour, std::ostream& err, bool errColour);

  void Emit(int level, const std::string& time, const std::string& text) override;

 private:
  const bool quiet_;
  std::ostream& out_;
  const bool colour_;
  std::ostream& err_;
  const bool errColour_;
};
