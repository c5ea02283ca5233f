/*
 * Tests when a ban must be forced: when it puts out all of two or more users, or at least five who
 * are more than half of those online.
 */
#include "app/BanGuard.h"

#include <gtest/gtest.h>

TEST(BanGuard, ABanThatEmptiesTheLobbyOrMostOfACrowdNeedsForce) {
  // 5 of 9 needs force since 2 * 5 > 9; 5 of 10 does not.
  const struct {
    std::size_t FPutOut, FOnline;
    bool FNeedsForce;
    const char* FWhy;
  } rows[] = {
      {0, 0, false, "nobody online"},
      {1, 1, false, "the one user online: a ban of a single troll"},
      {2, 2, true, "everyone, two online"},
      {3, 3, true, "everyone, three online"},
      {1, 2, false, "half of two"},
      {4, 7, false, "more than half, but fewer than five"},
      {5, 10, false, "five, but only half"},
      {5, 9, true, "five and more than half"},
      {6, 100, false, "a handful of a big lobby"},
      {60, 100, true, "most of a big lobby"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(BanNeedsForce(row.FPutOut, row.FOnline), row.FNeedsForce);
  }
}
