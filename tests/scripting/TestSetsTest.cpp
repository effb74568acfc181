// The ktest bookkeeping: levels, where results go after an inner set ends,
// the summary's lines and levels, and how values are shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/SettingsStore.h"
#include "scripting/lua/TestSets.h"
#include "tests/scripting/lua/ScriptTestSupport.h"

namespace {

using scripttest::LogCapture;

std::vector<std::string> Texts(const LogCapture& log, MessageStyle level) {
  std::vector<std::string> texts;
  for (const scripttest::LogLine& line : log.lines)
    if (line.level == level) texts.push_back(line.text);
  return texts;
}

class TestSetsTest : public ::testing::Test {
 protected:
  ~TestSetsTest() override { SettingsStore::Instance().VerboseInformation = verbose_; }
  LogCapture log;

 private:
  bool verbose_ = SettingsStore::Instance().VerboseInformation;
};

TEST_F(TestSetsTest, OnePassingSetEndsWithASuccessfulSummary) {
  TestSets sets;
  sets.BeginSet("A");
  EXPECT_EQ(sets.Level(), 1);
  sets.AddResult("same", "1", "1", TestSets::Comparison::equal);
  sets.EndSet();
  EXPECT_EQ(sets.Level(), 0);
  EXPECT_TRUE(sets.Sets().empty());
  EXPECT_EQ(Texts(log, MessageStyle::success),
            (std::vector<std::string>{"[TEST] Results for test set A (1 passed out of 1) :",
                                      "[TEST] Tests Summary: Total passes: 1, Total failures: 0"}));
  EXPECT_EQ(Texts(log, MessageStyle::info),
            (std::vector<std::string>{"[TEST] Start of Test Summaries", "[TEST] ======================="}));
}

// Sets stay when an inner one ends: later results go to the set begun last,
// and the end messages name it.
TEST_F(TestSetsTest, ResultsAfterAnInnerEndGoToTheSetBegunLast) {
  SettingsStore::Instance().VerboseInformation = true;
  TestSets sets;
  sets.BeginSet("A");
  sets.BeginSet("B");
  sets.EndSet();
  sets.AddResult("differs", "1", "2", TestSets::Comparison::not_equal);
  sets.AddResult("tab", "a\tb", "1.0", TestSets::Comparison::equal);
  sets.EndSet();
  const std::vector<std::string> info = Texts(log, MessageStyle::info);
  EXPECT_EQ(std::count(info.begin(), info.end(), "[TEST] Ended test set: B"), 2);
  EXPECT_EQ(Texts(log, MessageStyle::error),
            (std::vector<std::string>{"[TEST] Results for test set B (1 passed out of 2) :",
                                      "[TEST]   FAIL in B: tab. Expected $<610962> to be <1.0>",
                                      "[TEST] Tests Summary: Total passes: 1, Total failures: 1"}));
  const std::vector<std::string> success = Texts(log, MessageStyle::success);
  ASSERT_EQ(success.size(), 2u);
  EXPECT_EQ(success[0], "[TEST] Results for test set A (0 passed out of 0) :");
  EXPECT_EQ(success[1], "[TEST]   Pass: differs. <1> is not equal to <2>");
  EXPECT_NE(std::find(info.begin(), info.end(), "[TEST] FAILED: At least one test failed in the test set B"),
            info.end());
}

// The run's verdict outlives the sets: a failure still counts after its
// summary was written, and after open sets were dropped for the next script.
TEST_F(TestSetsTest, FailuresStayCountedAfterSummaryAndDiscard) {
  TestSets sets;
  sets.BeginSet("A");
  sets.AddResult("same", "1", "1", TestSets::Comparison::equal);
  EXPECT_EQ(sets.FailuresRecorded(), 0);
  sets.AddResult("differs", "1", "2", TestSets::Comparison::equal);
  sets.AddResult("not different", "3", "3", TestSets::Comparison::not_equal);
  sets.EndSet();
  EXPECT_TRUE(sets.Sets().empty());
  EXPECT_EQ(sets.FailuresRecorded(), 2);
  sets.BeginSet("B");
  sets.BeginSet("C");
  sets.AddResult("differs", "x", "y", TestSets::Comparison::equal);
  sets.Discard();
  EXPECT_EQ(sets.Level(), 0);
  EXPECT_TRUE(sets.Sets().empty());
  EXPECT_EQ(sets.FailuresRecorded(), 3);
  // A dropped set writes no summary; a new one starts from level 0.
  EXPECT_EQ(Texts(log, MessageStyle::error).back(), "[TEST] Tests Summary: Total passes: 1, Total failures: 2");
  sets.BeginSet("D");
  EXPECT_EQ(sets.Level(), 1);
}

TEST_F(TestSetsTest, WithoutASetAddsAndEndsWarn) {
  TestSets sets;
  sets.AddResult("x", "1", "1", TestSets::Comparison::equal);
  sets.EndSet();
  EXPECT_EQ(Texts(log, MessageStyle::warning),
            (std::vector<std::string>{"[TEST] Attempted adding test to set with no test sets active",
                                      "[TEST] Warning! Attempted to end a test set when not active"}));
}

TEST(TestSetsDisplayable, PrintableAsciiAsTextEverythingElseInHex) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "<>"}, {"abc 1", "<abc 1>"}, {"\x7F", "<\x7F>"}, {"a\tb", "$<610962>"}, {"\xC3\xA9", "$<C3A9>"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(TestSets::Displayable(text), shown) << text;
}

}  // namespace
