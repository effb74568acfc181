#pragma once
// The console emitter: prints the text (not the time) with a line end,
// coloured by severity on a terminal (warning yellow, error red, success
// green), plain otherwise. While quiet, info entries are left out.
#include <iosfwd>

#include "foundation/GlimmyLogEmitter.h"

class GlimmyLogEmitterStdOut final : public GlimmyLogEmitter {
 public:
  // Standard output, coloured when it is a terminal.
  explicit GlimmyLogEmitterStdOut(bool quiet);
  // Another stream, coloured as told (tests, or a caller that knows better).
  GlimmyLogEmitterStdOut(bool quiet, std::ostream& out, bool colour);

  void Emit(int level, const std::string& time, const std::string& text) override;

 private:
  const bool quiet_;
  std::ostream& out_;
  const bool colour_;
};
