/*
 * Checks the table of log words in both directions, over the enum's range and against words
 * written out again here.
 */
#include "server/compile/outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(OutcomeTest, EveryOutcomeHasOneWordThatLeadsBackToIt) {
  std::set<std::string_view> words;
  // Counts on the enumerators running from 0 without gaps and on MemoryLimit being the last: one
  // added after it would go unchecked.
  for (int i = 0; i <= static_cast<int>(TOutcome::MemoryLimit); ++i) {
    const TOutcome outcome = static_cast<TOutcome>(i);
    const std::string_view word = OutcomeWord(outcome);
    EXPECT_FALSE(word.empty()) << i;
    EXPECT_TRUE(words.insert(word).second) << word;
    EXPECT_EQ(OutcomeOfWord(word), outcome) << word;
  }
}

TEST(OutcomeTest, TheLogKeepsItsWords) {
  // A renamed word would still pass the test above, so some are spelled out.
  const std::pair<TOutcome, std::string_view> cases[] = {
      {TOutcome::Ran, "ran"},
      {TOutcome::BadSettings, "bad_settings"},
      {TOutcome::OutsideSources, "outside_sources"},
      {TOutcome::ProjectBusy, "project_busy"},
      {TOutcome::NoProcess, "no_process"},
      {TOutcome::TimeLimit, "time_limit"},
      {TOutcome::DiskFull, "disk_full"},
  };
  for (const auto& [outcome, word] : cases) EXPECT_EQ(OutcomeWord(outcome), word) << word;
  EXPECT_EQ(OutcomeOfWord("refused"), std::nullopt);
  EXPECT_EQ(OutcomeOfWord(""), std::nullopt);
}

}  // namespace
