/*
 * Tests the console's two collectors on their own, with no server, loop or clock. TConsoleUpdates
 * gathers changes until Take hands them over as one batch and empties it; TConsoleStats counts
 * chat lines until Sample files them under a time. Because the test itself calls Take and Sample,
 * it can expect exact numbers.
 */
#include "console/ConsoleStats.h"
#include "console/ConsoleUpdates.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleUpdates, ABurstBecomesOneBatch) {
  TConsoleUpdates updates;
  EXPECT_FALSE(updates.Pending());
  for (int i = 0; i < 1000; ++i) {
    updates.UsersChanged();
    updates.ChatLine("line " + std::to_string(i));
  }
  updates.Error("first");
  updates.Error("second");
  ASSERT_TRUE(updates.Pending());
  TConsoleUpdates::TBatch batch = updates.Take();
  EXPECT_TRUE(batch.FUsers);
  EXPECT_FALSE(batch.FChatReset);
  ASSERT_EQ(batch.FChat.size(), 1000u);
  EXPECT_EQ(batch.FChat.front(), "line 0");
  EXPECT_EQ(batch.FChat.back(), "line 999");
  EXPECT_EQ(batch.FErrors, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(updates.Pending()) << "taking empties it";
  EXPECT_TRUE(updates.Take().FChat.empty());
}

TEST(ConsoleUpdates, TooMuchChatBecomesOneResendOfTheHistory) {
  TConsoleUpdates updates;
  std::string line(1000, 'x');
  std::size_t held = 0;
  for (int i = 0; i < 1000; ++i) {
    updates.ChatLine(line);
    if (i == 100)
      held = updates.Take().FChat.size();
  }
  EXPECT_EQ(held, 101u);
  TConsoleUpdates::TBatch batch = updates.Take();
  EXPECT_TRUE(batch.FChatReset);
  EXPECT_TRUE(batch.FChat.empty()) << "nothing is held past the bound";
  updates.ChatLine("after");
  EXPECT_EQ(updates.Take().FChat, std::vector<std::string>{"after"}) << "the next batch starts afresh";
}

TEST(ConsoleUpdates, ErrorsPastTheBoundAreCounted) {
  TConsoleUpdates updates;
  // Five more than fit: the first kMaxErrors keep their text, the rest survive only as a number.
  for (std::size_t i = 0; i < TConsoleUpdates::kMaxErrors + 5; ++i)
    updates.Error("error " + std::to_string(i));
  TConsoleUpdates::TBatch batch = updates.Take();
  EXPECT_EQ(batch.FErrors.size(), TConsoleUpdates::kMaxErrors);
  EXPECT_EQ(batch.FErrors.front(), "error 0") << "the first ones are kept, in order";
  EXPECT_EQ(batch.FErrorsDropped, 5u);
}

TEST(ConsoleStats, KeepsTheLastHourMinuteByMinute) {
  TConsoleStats stats;
  // Samples m0 to m69 are made and the oldest ten dropped, so the front is m10 with 10 % 4 = 2
  // chat lines.
  for (int minute = 0; minute < 70; ++minute) {
    for (int line = 0; line < minute % 4; ++line)
      stats.ChatLine();
    stats.Sample("m" + std::to_string(minute), minute);
  }
  ASSERT_EQ(stats.Samples().size(), TConsoleStats::kSamples);
  EXPECT_EQ(stats.Samples().front().FTime, "m10");
  EXPECT_EQ(stats.Samples().front().FUsers, 10);
  EXPECT_EQ(stats.Samples().front().FChatLines, 2);
  EXPECT_EQ(stats.Samples().back().FChatLines, 69 % 4);
  // Sample starts the count again, so just this one line is pending.
  stats.ChatLine();
  EXPECT_EQ(stats.ChatLinesSinceSample(), 1);
}

}  // namespace
