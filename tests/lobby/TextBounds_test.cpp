/*
 * Checks two helpers that bound text by bytes: CutToBytes, which never splits a double-byte
 * character, and ShowableText, which makes control bytes visible and marks a cut.
 */
#include "lobby/TextBounds.h"

#include <gtest/gtest.h>

namespace {

struct TCutRow {
  std::string_view FText;
  std::size_t FMax;
  std::string_view FExpected;
  const char* FWhy;
};

// With a limit of 2 the pair after "a" would lose its second byte, so the whole pair goes.
const TCutRow kCutRows[] = {
    {"abc", 5, "abc", "short enough"},
    {"abcdef", 3, "abc", "cut"},
    {"a\x82\xa0z", 2, "a", "a double-byte character is never cut in two"},
    {"a\x82\xa0z", 3, "a\x82\xa0", "it fits whole"},
    {"\x82", 1, "\x82", "a lead byte at the end is a character of its own"},
    {"", 0, "", "empty"},
};

TEST(TextBounds, CutsOnWholeCharacters) {
  for (const auto& row : kCutRows) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(CutToBytes(row.FText, row.FMax), row.FExpected);
  }
}

TEST(TextBounds, ShowableTextEscapesEveryControlByteAndMarksACut) {
  // The literal is split after \x7f because a following b would be read as another hex digit.
  EXPECT_EQ(ShowableText("a\x1b[2J\r\n\x7f" "b", 100), "a\\x1b[2J\\x0d\\x0a\\x7f" "b");
  EXPECT_EQ(ShowableText("\x82\x1b", 100), "\x82\\x1b") << "a control byte after a lead byte is escaped too";
  EXPECT_EQ(ShowableText("abcdef", 3), "abc...");
}

}  // namespace
