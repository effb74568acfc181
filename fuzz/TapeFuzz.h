#pragma once
// The tape targets' common body: the image is loaded into a cassette deck the
// way the host loads a tape file (CassetteDeck::Load on a source named with the
// format's extension, no auto-load), every block's description is made as a
// tape listing makes it, and the tape is played on the tape tests' machine with
// time moved straight to each due event, for a bounded number of events.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "QuietLog.h"
#include "foundation/EnumTexts.h"
#include "tape/TapeTestSupport.h"

namespace fuzzsupport {

// Events (edges, frame ends, the ends of pauses) one input may dispatch; each
// costs a few microseconds here. TAP blocks all play with the ROM's timing and
// a CSW image is decoded whole when it loads, so a short play (the first
// block's start and its first pulses) covers what their readers produce. TZX
// blocks set their own timings, counts, loops and jumps: a longer play goes
// through short blocks, loops and calls, and into the data of blocks with a
// short or no pilot (a standard pilot alone is thousands of edges; the data
// phase after it is the one a pure data block reaches at once).
inline constexpr int kShortPlayEvents = 64;
inline constexpr int kLongPlayEvents = 1500;

// Plays the loaded tape until it stops or the budget is spent.
inline void PlayBounded(tapetest::TapeTestHost& host, int budget) {
  host.deck.Play();
  while (host.deck.IsActive() && budget > 0) tapetest::RunFrameExact(*host.machine, &budget);
}

inline int FuzzTapeImage(const std::uint8_t* data, std::size_t size, const std::string& fileName, int playEvents) {
  if (size > kMaxInput) return 0;
  QuietLog();
  // One host and machine for the whole run (making a machine's memory for
  // each input would cost more than the parse); each load empties the deck.
  static tapetest::TapeTestHost host;
  const Status status =
      host.deck.Load(tapetest::MemorySource(tapetest::Bytes(data, data + size), fileName), false);
  const bool verbose = Verbose();
  if (verbose) std::fprintf(stderr, "load: %s\n", utils::GetStatusText(status).c_str());
  if (status == Status::ok) {
    for (CassetteBlock& block : host.deck.GetBlocks()) {
      const std::string description = block.GetDescription();
      if (verbose) std::fprintf(stderr, "  %s\n", description.c_str());
    }
    PlayBounded(host, playEvents);
    if (verbose) std::fprintf(stderr, "  %zu edges played\n", host.machine->timeline->edges.size());
  }
  // What the host and machine wrote down goes, so that an input frees all it
  // allocated (libFuzzer then skips its leak scan of the whole heap).
  host.deck.Eject();
  host.machine->timeline->edges.clear();
  host.report.clear();
  host.notes.clear();
  host.messages.clear();
  return 0;
}

}  // namespace fuzzsupport
