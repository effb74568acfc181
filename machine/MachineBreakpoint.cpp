/*
 * Range checks on a breakpoint record's numeric fields and the one-line text that announces a hit;
 * both leave the record unchanged.
 */
#include "machine/MachineBreakpoint.h"

#include <fmt/format.h>

#include "foundation/GlimmyLog.h"

bool MachineBreakpoint::Validate() const {
  bool valid = true;
  // A failed check only clears `valid`, so the later checks still run and one call reports every
  // bad field.
  const auto check = [&valid](bool ok, const char* message, std::uint64_t value) {
    if (ok) return;
    GlimmyLog::Instance().Log(1, fmt::format("[BRKP] {}{}", message, value));
    valid = false;
  };
  const auto ram = static_cast<std::uint8_t>(address.ramPage);
  const auto rom = static_cast<std::uint8_t>(address.romPage);
  // One known bit is enough: 2049 passes through its lowest bit, while 0 and 2048 fail.
  check((type & kTypeBits) != 0, "Breakpoint type is invalid: ", type);
  check(hit_count_mode <= ToBits(MachineBreakpointHitMode::never), "Breakpoint hitCountMode is invalid: ",
        hit_count_mode);
  check(snippet <= 9, "Breakpoint snippet number is invalid: ", snippet);
  check(ram == 255 || ram < 10, "Breakpoint RAM page is invalid: ", ram);
  check(rom == 255 || rom < 21, "Breakpoint ROM number is invalid: ", rom);
  return valid;
}

std::string MachineBreakpoint::DescribeHit() const {
  std::string text = fmt::format("Breakpoint #{}", id);
  if (!comment.empty()) text += " [" + comment + "] hit";
  if (one_shot) text += " (one-shot)";
  if (!condition.empty()) {
    text += ". " + condition;
    // MachineBreakpoints::Trigger refills these values before it copies the record for this text.
    if (!condition_values.empty()) text += " (" + condition_values + ")";
  }
  if (snippet != 0) text += fmt::format(". Snippet #{}", snippet);
  return text;
}
