// The operator's pages of the deny list: what a slice holds, cut from the list in force.
#include "lobby/BanStore.h"

#include <gtest/gtest.h>

// A query gives a start, a most count and a text to look for. The total counts every match before
// the slice is cut, so starting at 5 yields no entries but still a total of 5.
TEST(BanStore, ASliceHoldsTheNonEmptyEntriesInFileOrderWithTheirNotes) {
  const TDenyList list = TDenyList::FromText("a1\r\n\r\nb2\r\na1\r\nc3\nab\r\n");
  // The note for gone belongs to no line of the list, so it must not add an entry.
  const std::vector<TBanNote> notes{{"a1", 50, std::string("spam")}, {"gone", 60, std::nullopt}};
  const struct {
    TBanQuery FQuery;
    std::vector<std::string> FEntries;
    std::size_t FTotal;
    const char* FWhy;
  } cases[] = {
      {{0, 1000, ""}, {"a1", "b2", "a1", "c3", "ab"}, 5, "every non-empty line, a repeat too"},
      {{1, 2, ""}, {"b2", "a1"}, 5, "a slice: the empty line is no entry and takes no place"},
      {{4, 10, ""}, {"ab"}, 5, "the last"},
      {{5, 10, ""}, {}, 5, "past the end"},
      {{0, 1000, "a"}, {"a1", "a1", "ab"}, 3, "the entries that hold the text"},
      {{1, 1, "a"}, {"a1"}, 3, "a slice of those"},
      {{0, 1000, "zz"}, {}, 0, "none holds it"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    const TBanPage page = QueryBans(list, notes, row.FQuery);
    std::vector<std::string> entries;
    for (const TBanNote& ban : page.FBans)
      entries.push_back(ban.FEntry);
    EXPECT_EQ(entries, row.FEntries);
    EXPECT_EQ(page.FTotal, row.FTotal);
  }
  // The checks below index up to 2, so the default query must let at least three entries through.
  const TBanPage all = QueryBans(list, notes, {});
  EXPECT_EQ(all.FBans[0], (TBanNote{"a1", 50, std::string("spam")})) << "each entry with its note";
  EXPECT_EQ(all.FBans[2], (TBanNote{"a1", 50, std::string("spam")})) << "a repeat too";
  EXPECT_EQ(all.FBans[1], (TBanNote{"b2", std::nullopt, std::nullopt}));
}
