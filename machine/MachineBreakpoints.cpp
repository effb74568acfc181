// The machine's breakpoint list: adding, amending, deleting, the kind mask the
// CPU hooks test, matching accesses and CPU events, and what a hit does.
#include "machine/MachineBreakpoints.h"

#include <algorithm>
#include <fmt/format.h>

#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "machine/DebuggerEvalExpr.h"
#include "machine/DebuggerHost.h"
#include "machine/Machine.h"
#include "machine/MachineHostServices.h"
#include "z80/Z80.h"

namespace {

using Breakpoint = MachineBreakpoint;
using Type = MachineBreakpointType;
using HitMode = MachineBreakpointHitMode;

void LogMachine(int level, const std::string& text) { GlimmyLog::Instance().Log(level, "[MACH] " + text); }

bool HitRuleHolds(const Breakpoint& breakpoint) {
  const std::uint32_t count = breakpoint.hit_count;
  const std::uint32_t parameter = breakpoint.break_when_count;
  switch (static_cast<HitMode>(breakpoint.hit_count_mode)) {
    case HitMode::equal_to:
      return count == parameter;
    case HitMode::equal_or_greater:
      return count >= parameter;
    case HitMode::multiple_of:
      return parameter == 0 || count % parameter == 0;
    default:  // always, never, and values out of range
      return true;
  }
}

Breakpoint* FindById(std::vector<Breakpoint>& list, std::uint32_t id) {
  const auto it = std::find_if(list.begin(), list.end(), [id](const Breakpoint& b) { return b.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Keeps the host's breakpoint-snippet depth raised while a snippet runs, also
// when the run ends by an exception.
class SnippetDepth {
 public:
  explicit SnippetDepth(DebuggerHost& host) : host_(host) { host_.ChangeBreakpointSnippetDepth(1); }
  ~SnippetDepth() { host_.ChangeBreakpointSnippetDepth(-1); }
  SnippetDepth(const SnippetDepth&) = delete;
  SnippetDepth& operator=(const SnippetDepth&) = delete;

 private:
  DebuggerHost& host_;
};

// Runs the snippet of `hit` (a copy: the snippet may change the list). A
// failure, or a snippet number with no snippet behind it, stops the listed
// breakpoint from running its snippet again.
void RunSnippet(std::vector<Breakpoint>& list, DebuggerHost& debugger, const Breakpoint& hit) {
  const auto disable = [&list, &hit] {
    if (Breakpoint* listed = FindById(list, hit.id)) listed->snippet_active = false;
  };
  // Scripts set the number without validation: the host checks it.
  const std::optional<std::string> snippet = debugger.GetSnippetCode(hit.snippet);
  if (!snippet) {
    LogMachine(1, fmt::format("Breakpoint #{} names snippet #{}, which does not exist", hit.id, hit.snippet));
    disable();
    return;
  }
  const std::string& code = *snippet;
  std::string expanded = code;
  debugger.GetDebuggerEvaluator().ExpandExpressions(expanded);
  int status = 0;
  {
    const SnippetDepth depth(debugger);
    status = debugger.RunScriptText(expanded);
  }
  if (status == 0 || status == 1) return;
  LogMachine(2, fmt::format("Error executing breakpoint #{} snippet #{}:", hit.id, hit.snippet));
  LogMachine(0, code);
  if (expanded != code) LogMachine(0, "  Expanded command: " + expanded);
  disable();
}

}  // namespace

MachineBreakpoints::MachineBreakpoints(Owner& owner, MachineHostServices& host, const std::array<ROMPage, 64>& blockROM,
                                       const std::array<RAMPage, 64>& blockRAM)
    : owner_(owner), host_(host), blockROM_(blockROM), blockRAM_(blockRAM) {}

std::uint32_t MachineBreakpoints::Add(Breakpoint record) {
  if ((record.type & Breakpoint::kTypeBits) == 0) return 0;
  if (!record.internal && list_.size() >= kMaxBreakpoints) return 0;
  record.id = nextId_++;
  record.last_hit_instruction = Breakpoint::kNeverHit;
  list_.push_back(std::move(record));
  UpdateFlags();
  return list_.back().id;
}

bool MachineBreakpoints::Amend(const Breakpoint& record) {
  Breakpoint* target = FindById(list_, record.id);
  if (!target || target->internal) return false;
  target->type = record.type;
  target->address = record.address;
  target->address_mask = record.address_mask;
  target->enabled = record.enabled;
  target->one_shot = record.one_shot;
  target->notify = record.notify;
  target->pause = record.pause;
  target->condition = record.condition;
  target->comment = record.comment;
  target->locus_path = record.locus_path;
  target->locus_line = record.locus_line;
  target->snippet = record.snippet;
  target->hit_count = record.hit_count;
  target->hit_count_mode = record.hit_count_mode;
  target->break_when_count = record.break_when_count;
  target->notify_event = record.notify_event;
  target->condition_values.clear();
  UpdateFlags();
  return true;
}

std::vector<std::uint32_t> MachineBreakpoints::GetIds() const {
  std::vector<std::uint32_t> ids;
  for (const Breakpoint& breakpoint : list_) {
    if (!breakpoint.internal) ids.push_back(breakpoint.id);
  }
  return ids;
}

void MachineBreakpoints::DeleteAll() {
  if (list_.empty()) return;
  std::erase_if(list_, [](const Breakpoint& b) { return !b.internal; });
  UpdateFlags();
}

void MachineBreakpoints::UpdateFlags() {
  std::uint32_t mask = 0;
  for (const Breakpoint& breakpoint : list_) {
    if (breakpoint.enabled) mask |= breakpoint.type;
  }
  kindMask_ = mask;
  owner_.OnBreakpointKindsChanged(mask);
  changed_ = true;
  host_.NotifyObservers(Machine::kBreakpointsChangedEvent, 0);
}

void MachineBreakpoints::CancelRCountdown() {
  glimz80::Z80& cpu = owner_.GetZ80();
  cpu.rCountdown = 0;
  cpu.rCountdownEnabled = 0;
  const auto removed =
      std::erase_if(list_, [](const Breakpoint& b) { return b.type == ToBits(Type::r_countdown); });
  if (removed != 0) UpdateFlags();
}

void MachineBreakpoints::Check(std::uint32_t kind, std::uint16_t address, std::uint8_t value) {
  lastAccessAddress_ = address;
  lastAccessValue_ = value;
  const std::uint64_t instruction = owner_.GetZ80().instructionCount;
  const std::size_t block = address >> 10;
  // By index: a hit may run a snippet that changes the list, but only a hit
  // (which ends the scan) can.
  for (std::size_t i = 0; i < list_.size(); ++i) {
    Breakpoint& breakpoint = list_[i];
    if (!breakpoint.enabled || (breakpoint.type & kind) == 0) continue;
    if (breakpoint.address_mask != 0 && breakpoint.type != ToBits(Type::condition) &&
        (address & breakpoint.address_mask) != breakpoint.address.address) {
      continue;
    }
    // A breakpoint stops the CPU at most once per instruction.
    if (instruction == breakpoint.last_hit_instruction) continue;
    if ((breakpoint.type & Breakpoint::kPagedTypes) != 0) {
      const PageDescriptor& where = breakpoint.address;
      const bool anyPage = where.ramPage == RAMPage::any && where.romPage == ROMPage::any;
      if (!anyPage && (blockROM_[block] != where.romPage || blockRAM_[block] != where.ramPage)) continue;
    }
    if (Trigger(breakpoint)) return;
  }
}

void MachineBreakpoints::CheckEvent(MachineBreakpointType event) {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    Breakpoint& breakpoint = list_[i];
    if (breakpoint.enabled && breakpoint.type == ToBits(event) && Trigger(breakpoint)) return;
  }
}

bool MachineBreakpoints::Trigger(Breakpoint& breakpoint) {
  DebuggerHost* debugger = host_.GetDebuggerHost();
  if (!breakpoint.condition.empty()) {
    // Without the host's evaluator a condition cannot hold.
    if (!debugger) return false;
    DebuggerEvalExpr& evaluator = debugger->GetDebuggerEvaluator();
    evaluator.SetSymbolRecording(true);
    evaluator.ClearRecordedSymbols();
    std::int64_t result = 0;
    const bool evaluated = evaluator.Evaluate(breakpoint.condition, result);
    evaluator.SetSymbolRecording(false);
    if (!evaluated || result == 0) return false;
  }
  ++breakpoint.hit_count;
  if (!HitRuleHolds(breakpoint)) return false;
  UpdateConditionValues(breakpoint);
  if (breakpoint.hit_count_mode != ToBits(HitMode::never)) {
    glimz80::Z80& cpu = owner_.GetZ80();
    cpu.exitRequested = 1;
    cpu.stopBreakpointId = breakpoint.id;
    breakpoint.last_hit_instruction = cpu.instructionCount;
    breakpoint.last_hit_pc = cpu.lastPC;
    lastHit_ = breakpoint;
  }

  // From here on the breakpoint as it matched: the snippet may add, amend or
  // delete breakpoints and so move or remove the listed record.
  const Breakpoint hit = breakpoint;
  if (hit.snippet != 0 && hit.snippet_active && debugger) RunSnippet(list_, *debugger, hit);

  const MachineSettings& settings = host_.GetSettings();
  if (!hit.internal || settings.DebuggerLogLevel >= 3) {
    const std::string text = hit.DescribeHit();
    if (!hit.internal && hit.notify && settings.DebuggerShowBreakpointHitMsg) {
      host_.MessageForUser(text, MessageStyle::info, 0);
    }
    LogMachine(0, text);
  }

  if (hit.one_shot) {
    const auto it = std::find_if(list_.begin(), list_.end(),
                                 [&hit](const Breakpoint& b) { return b.id == hit.id; });
    if (it != list_.end()) {
      list_.erase(it);
      UpdateFlags();
    }
  }
  return true;
}

void MachineBreakpoints::UpdateConditionValues(Breakpoint& breakpoint) {
  breakpoint.condition_values.clear();
  DebuggerHost* debugger = host_.GetDebuggerHost();
  if (breakpoint.condition.empty() || !debugger) return;
  // The record is an ordered map: the names come in ascending order.
  for (const auto& [name, value] : debugger->GetDebuggerEvaluator().GetRecordedSymbols()) {
    if (!breakpoint.condition_values.empty()) breakpoint.condition_values += ',';
    breakpoint.condition_values += fmt::format("{}={}", name, value);
  }
}
