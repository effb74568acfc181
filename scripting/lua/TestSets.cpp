/*
 * Records named comparisons in sets and logs a summary once the outermost set has ended. BeginSet
 * appends a set and raises the level, and AddResult counts in the set appended last. EndSet lowers
 * the level without removing a set, so nested sets stay in the list, in the order they began,
 * until the level reaches 0. Then PrintSummary reads the whole list before it is cleared. The
 * total of failures is kept apart from the sets and outlasts them.
 */
#include "scripting/lua/TestSets.h"

#include <fmt/format.h>

#include "foundation/GlimmyLog.h"
#include "foundation/MessageStyle.h"
#include "foundation/SettingsStore.h"

namespace {

void Log(MessageStyle level, const std::string& text) {
  GlimmyLog::Instance().Log(static_cast<int>(level), "[TEST] " + text);
}

bool Verbose() { return SettingsStore::Instance().VerboseInformation; }

}  // namespace

void TestSets::BeginSet(std::string_view name) {
  if (Verbose()) Log(MessageStyle::info, "Starting test set: " + std::string(name));
  sets_.push_back(Set{std::string(name), {}, 0, 0});
  ++level_;
}

void TestSets::AddResult(std::string_view name, std::string_view first, std::string_view second,
                         Comparison comparison) {
  if (sets_.empty()) {
    Log(MessageStyle::warning, "Attempted adding test to set with no test sets active");
    return;
  }
  // The texts are compared byte for byte, so "1" and "1.0" differ; under not_equal, two identical
  // texts are the failure.
  const bool same = first == second;
  const bool passed = comparison == Comparison::equal ? same : !same;
  Set& set = sets_.back();
  ++(passed ? set.passes : set.failures);
  // Kept outside the set, because EndSet and Discard drop the sets together with their own counts.
  if (!passed) ++failuresRecorded_;
  set.results.push_back(Result{comparison, std::string(name), std::string(first), std::string(second), passed});
}

void TestSets::EndSet() {
  if (sets_.empty() || level_ <= 0) {
    Log(MessageStyle::warning, "Warning! Attempted to end a test set when not active");
    return;
  }
  if (Verbose()) Log(MessageStyle::info, "Ended test set: " + sets_.back().name);
  // With two sets open the level goes from 2 to 1 and nothing is printed; the next end takes it to
  // 0. The summary must come before the clear, since it reads sets_.
  if (--level_ == 0) {
    PrintSummary();
    sets_.clear();
  }
}

void TestSets::Discard() {
  sets_.clear();
  // With the level at 0, a late EndSet for a dropped set gives the warning and does not take the
  // level below zero.
  level_ = 0;
}

void TestSets::PrintSummary() const {
  std::int64_t passes = 0;
  std::int64_t failures = 0;
  std::vector<std::string> failedSets;
  for (const Set& set : sets_) {
    passes += set.passes;
    failures += set.failures;
    if (set.failures > 0) failedSets.push_back("FAILED: At least one test failed in the test set " + set.name);
  }
  Log(MessageStyle::info, "Start of Test Summaries");
  Log(MessageStyle::info, "=======================");
  for (const std::string& line : failedSets) Log(MessageStyle::info, line);
  const bool verbose = Verbose();
  for (const Set& set : sets_) {
    Log(set.failures == 0 ? MessageStyle::success : MessageStyle::error,
        fmt::format("Results for test set {} ({} passed out of {}) :", set.name, set.passes,
                    set.passes + set.failures));
    if (verbose) {
      for (const Result& result : set.results) {
        if (!result.passed) continue;
        if (result.comparison == Comparison::not_equal)
          Log(MessageStyle::success, "  Pass: " + result.name + ". " + Displayable(result.first) +
                                         " is not equal to " + Displayable(result.second));
        else
          Log(MessageStyle::success, "  Pass: " + result.name + ". Expected and got: " + Displayable(result.first));
      }
    }
    for (const Result& result : set.results) {
      if (result.passed) continue;
      Log(MessageStyle::error, "  FAIL in " + set.name + ": " + result.name + ". Expected " +
                                   Displayable(result.first) + " " +
                                   (result.comparison == Comparison::not_equal ? "different to" : "to be") + " " +
                                   Displayable(result.second));
    }
    if (verbose || set.failures > 0) Log(MessageStyle::info, "");
  }
  Log(failures == 0 ? MessageStyle::success : MessageStyle::error,
      fmt::format("Tests Summary: Total passes: {}, Total failures: {}", passes, failures));
}

std::string TestSets::Displayable(std::string_view text) {
  bool printable = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 127) printable = false;
  }
  if (printable) return "<" + std::string(text) + ">";
  std::string out = "$<";
  // One unprintable byte turns the whole text into hex: "A" followed by a line feed becomes
  // $<410A>. The cast keeps bytes from 128 up from being negative.
  for (const char c : text) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
  return out + ">";
}
