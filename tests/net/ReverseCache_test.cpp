/*
 * Drives the cache through a table of stores and finds with times passed in by hand, so no test
 * has to wait. The rows share one cache and depend on the order: each starts from what the rows
 * before it left, and the size is checked after every one.
 */
#include "net/ReverseCache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TKind = TReverseAnswer::TKind;

// Each row stores or finds at a moment; the cache holds three addresses.
TEST(ReverseCache, KeepsEachAnswerUntilItsExpiryAndDropsTheOldestStoredWhenFull) {
  struct TRow {
    std::chrono::seconds FAt;
    std::uint32_t FAddress;
    // An offset from start, like FAt; empty braces in a row make it a find.
    std::optional<std::chrono::seconds> FStoreUntil;  // a store, or else a find
    std::optional<std::string> FExpected;              // a find: the name, or no entry
    std::size_t FSize;
    const char* FWhy;
  };
  // By order of storing the cache holds 1, 2, 3, then 1, 3 once 2 has expired, then 1, 3, 2.
  // Storing 1 again moves it to the end, giving 3, 2, 1, so address 4 pushes out 3.
  const std::vector<TRow> rows{
      {0s, 1, 100s, {}, 1, "stored"},
      {0s, 2, 50s, {}, 2, "stored"},
      {0s, 3, 100s, {}, 3, "stored: full"},
      {10s, 1, {}, "name-1", 3, "found before its expiry"},
      {49s, 2, {}, "name-2", 3, "a second before its expiry"},
      {50s, 2, {}, std::nullopt, 2, "at its expiry it is gone, and dropped"},
      {50s, 2, 200s, {}, 3, "stored again: full again"},
      {60s, 1, 200s, {}, 3, "stored again: now the newest"},
      {60s, 4, 200s, {}, 3, "a fourth: the oldest stored (3) makes room"},
      {61s, 3, {}, std::nullopt, 3, "3 was dropped"},
      {61s, 1, {}, "name-1", 3, "1 was refreshed, not dropped"},
      {61s, 2, {}, "name-2", 3, "2 kept"},
      {61s, 4, {}, "name-4", 3, "4 kept"},
  };
  const TReverseCache::TTime start{1h};
  TReverseCache cache(3);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    const std::string name = "name-" + std::to_string(row.FAddress);
    if (row.FStoreUntil) {
      cache.Store(TPeerAddress::FromV4(row.FAddress), TReverseAnswer{TKind::Found, name}, start + *row.FStoreUntil);
    } else {
      std::optional<TReverseAnswer> found = cache.Find(TPeerAddress::FromV4(row.FAddress), start + row.FAt);
      // Whether there is an entry is checked first, because the next line turns a missing entry
      // into an empty name.
      ASSERT_EQ(found.has_value(), row.FExpected.has_value());
      EXPECT_EQ(found.value_or(TReverseAnswer{}).FName, row.FExpected.value_or(""));
    }
    EXPECT_EQ(cache.Size(), row.FSize);
  }
}

TEST(ReverseCache, ACapOfNoneKeepsNothing) {
  TReverseCache cache(0);
  const TReverseCache::TTime now{1h};
  cache.Store(TPeerAddress::FromV4(1), TReverseAnswer{TKind::NoName, {}}, now + 60s);
  // Looked up a minute before its expiry, so only the cap can be why it is missing.
  EXPECT_FALSE(cache.Find(TPeerAddress::FromV4(1), now).has_value());
  EXPECT_EQ(cache.Size(), 0u);
}

}  // namespace
