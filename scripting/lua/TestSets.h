#pragma once
// The bookkeeping behind the ktest library: named comparisons recorded in
// nested test sets. When the outermost set ends, a summary of every result is
// written to the log with the tag "[TEST] " and the sets are discarded.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TestSets {
 public:
  enum class Comparison : std::int32_t { equal = 0, not_equal = 1 };

  struct Result {
    Comparison comparison = Comparison::equal;
    std::string name;
    std::string first;
    std::string second;
    bool passed = false;
  };

  struct Set {
    std::string name;
    std::vector<Result> results;
    std::int64_t passes = 0;
    std::int64_t failures = 0;
  };

  void BeginSet(std::string_view name);
  // Counts in the set begun last, even when that set has already ended; a
  // warning when there is no set at all.
  void AddResult(std::string_view name, std::string_view first, std::string_view second, Comparison comparison);
  // Lowers the level; at level 0 the summary is written and the sets dropped.
  void EndSet();
  void PrintSummary() const;
  // Drops every set, ended or not, without a summary; the failure count stays.
  void Discard();

  // Every failed comparison recorded since the sets were made, whether its
  // summary was written or its set dropped: what makes a run a failure.
  std::int64_t FailuresRecorded() const { return failuresRecorded_; }

  std::int64_t Level() const { return level_; }
  const std::vector<Set>& Sets() const { return sets_; }

  // "<text>" for printable ASCII (32..127), else "$<" and every byte as two
  // upper-case hex digits, then ">".
  static std::string Displayable(std::string_view text);

 private:
  std::vector<Set> sets_;
  std::int64_t level_ = 0;
  std::int64_t failuresRecorded_ = 0;
};
