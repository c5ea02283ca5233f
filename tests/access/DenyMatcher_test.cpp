/*
 * Compares TDenyList::Denies with IsDenied, the plain walk that serves as the reference. The
 * hand-picked rows pin the walk to known answers first, and the random tests then rely on it to
 * judge lists nobody worked out by hand. Random text comes from TShiftJisLike, which makes lines
 * and then cuts most entries out of them, so that matches and near misses are frequent. The last
 * test covers how a list keeps its entries.
 */
#include "access/DenyList.h"
#include "framing/Framing.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using TEntries = std::vector<std::string>;

TEST(DenyMatcher, HandPickedCasesAgreeWithTheWalk) {
  struct TRow {
    TEntries Entries;
    std::string Line;
    bool Denied;
    const char* Why;
  };
  // In the row with "abcdX", Z breaks off "abcdX" after "abcd"; the search falls back to "bcd",
  // fails on Y, falls back to "cd" and completes "cdZ". Literals such as "\x83" "A" are split
  // because the hex escape would otherwise take the A as a digit.
  const TRow rows[] = {
      {{}, "14:07:09,Bob,10.0.0.1,", false, "an empty list"},
      {{"", "", ""}, "14:07:09,Bob,10.0.0.1,", false, "only empty entries"},
      {{"Bob", "Bob", "Bob"}, "14:07:09,Bob,10.0.0.1,", true, "repeated entries"},
      {{"10.0.0.", "10.0.0.1"}, "x,10.0.0.1,", true, "an entry and a longer one it begins"},
      {{"10.0.0.1", "10.0.0."}, "x,10.0.0.2,", true, "the same, longer one first, only the shorter occurs"},
      {{"abcdX", "bcdY", "cdZ"}, "abcdZ", true, "two false starts fall back to the shortest entry"},
      {{"abc", "bc"}, "xbcx", true, "an entry that ends another"},
      {{"abc", "b"}, "abd", true, "an entry inside another's false start"},
      {{"abc", "bc"}, "abx", false, "neither whole"},
      {{"xy"}, "x", false, "longer than the line"},
      {{"A"}, "\x83" "A", false, "A only as the second byte of a character"},
      {{"A\x83"}, "\x83" "A\x83" "A", false, "bytes that stand only from second bytes"},
      {{"\x83\x83Y", "\x83Z"}, "\x83\x83\x83Z", true, "after a false start the real character begins an entry"},
      {{"\x83\x83Y", "\x83Z"}, "X\x83\x83Z", false, "a false start must not fall back to a second byte"},
      {{"\x83\x83\x41"}, "X\x83\x83\x41", true, "the lead pairs with the next lead"},
      {{"\x83\x41"}, "X\x83\x83\x41", false, "so the last two bytes are not a character"},
      {{"\x83"}, "ab\x83", true, "a lone lead at the end of the line"},
      {{"a\x83"}, "a\x83\x41", true, "an entry may end between the bytes of a character"},
      {{"\x83" "A"}, "\x83\x83\x83" "A", true, "a run of leads pairs from its start"},
      {{"\x83" "A"}, "\x83\x83\x83\x83" "A", false, "one lead more shifts the pairing"},
      {{std::string("\0x", 2)}, std::string("a\0x", 3), true, "NUL is a byte like any other"},
      {{"\xFF\x41", "\xFD"}, "\xFF\x41", true, "0xFF is no lead"},
      {{"A"}, "\x80" "A", true, "0x80 is no lead"},
      {{"A"}, "\xA0" "A", true, "0xA0 is no lead"},
      {{"A"}, "\xDF" "A", true, "0xDF, a half-width character, is no lead"},
      {{"A"}, "\xE0" "A", false, "0xE0 is a lead"},
      {{"A"}, "\xFC" "A", false, "0xFC is a lead"},
      {{"A"}, "\x9F" "A", false, "0x9F is a lead"},
      {{"A"}, "\xFD" "A", true, "0xFD is no lead"},
      {{"a", "b"}, "\x83" "a\x83" "b", false, "every candidate is a second byte"},
      {{"\x81\x40", "x"}, "\x81\x40\x81\x40", true, "an entry of the whole first character"},
      {{"0123456789abcdefXYZ1", "0123456789abcdefXYZ2"}, "-0123456789abcdefXYZ2-", true, "entries alike past sixteen bytes"},
      {{"0123456789abcdefXYZ1", "0123456789abcdefXYZ2"}, "-0123456789abcdefXYZ3-", false, "and a line alike as far"},
      {{std::string("ab\0\0", 4), std::string("ab\0", 3)}, std::string("xab\0y", 5), true, "NULs at the end of entries"},
      {{std::string("ab\0\0", 4), std::string("ab\0", 3)}, "xab", false, "the line lacks the NUL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    // Stops the test at once when the reference is wrong, since comparing the matcher with it
    // would then mean nothing.
    ASSERT_EQ(IsDenied(row.Entries, row.Line), row.Denied) << "the walk itself";
    EXPECT_EQ(TDenyList(row.Entries).Denies(row.Line), row.Denied);
  }
}

/// Bytes that tell Shift-JIS pairing apart: leads, bytes that can be either a second byte
/// or something else, separators, digits and bytes outside the lead ranges.
class TShiftJisLike {
public:
  // The same seed gives the same draws, so a failure can be repeated.
  explicit TShiftJisLike(std::uint32_t seed) : FRandom(seed) {}

  // Gives 0 to n - 1. n must not be zero, so callers that index a vector make sure it has
  // elements.
  std::size_t Below(std::size_t n) { return FRandom() % n; }

  /// One character: a lone byte, or a lead and a second byte.
  void AppendCharacter(std::string& text) {
    static const std::string kLeads = "\x81\x83\x9F\xE0\xFC";
    // Several of these are also leads (0x83, 0x9F, 0xFC) or single characters (0x41, the comma). A
    // matcher that loses the pairing by one byte therefore still sees plausible text and gives a
    // wrong answer that the comparison can catch.
    static const std::string kSeconds = "\x40\x41\x5C\x80\x83\x9F\xFC,";
    // The 11 counts the listed bytes; the NUL is added apart, as one more possible character.
    static const std::string kSingles = std::string(",.019Aa\xA0\xDF\xFD\xFF", 11) + std::string(1, '\0');
    // One character in three, on average, takes two bytes.
    if (Below(3) == 0) {
      text += kLeads[Below(kLeads.size())];
      text += kSeconds[Below(kSeconds.size())];
    } else {
      text += kSingles[Below(kSingles.size())];
    }
  }

  // Draws the length once, from 0 to maxCharacters, so a line may be empty and may have up to
  // twice that many bytes. It is built of whole characters and so does not end in a lone lead.
  std::string Line(std::size_t maxCharacters) {
    std::string line;
    for (std::size_t n = Below(maxCharacters + 1); n > 0; --n)
      AppendCharacter(line);
    return line;
  }

  /// Mostly pieces of the lines, from any byte, first or second; some made up; a few
  /// repeated or empty.
  TEntries Entries(const std::vector<std::string>& lines, std::size_t count) {
    TEntries entries;
    for (std::size_t i = 0; i < count; ++i) {
      // Of ten kinds, 0 to 5 cut a piece from a line, 6 and 7 make up new text, 8 repeats an
      // earlier entry and 9 adds an empty one. An empty line sends kinds 0 to 5 to new text, and
      // kind 8 adds an empty entry while there is nothing to repeat.
      const std::size_t kind = Below(10);
      const std::string& line = lines[Below(lines.size())];
      if (kind < 6 && !line.empty()) {
        const std::size_t at = Below(line.size());
        // Asks for one to six bytes; substr stops at the end of the line, so a piece cut near it
        // is shorter but never empty.
        std::string entry = line.substr(at, 1 + Below(6));
        // Flipping the lowest bit of the last byte makes a near miss, such as 0x41 turned into
        // 0x40: the search gets as far as the last byte before it fails.
        if (kind == 0)
          entry.back() = static_cast<char>(entry.back() ^ 1);
        entries.push_back(entry);
      } else if (kind < 8) {
        entries.push_back(Line(3));
      } else if (kind == 8 && !entries.empty()) {
        entries.push_back(entries[Below(entries.size())]);
      } else {
        entries.push_back("");
      }
    }
    return entries;
  }

private:
  std::mt19937 FRandom;
};

TEST(DenyMatcher, RandomListsAgreeWithTheWalk) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TShiftJisLike random(seed);
    std::size_t denied = 0, tested = 0;
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<std::string> lines;
      for (int i = 0; i < 12; ++i)
        lines.push_back(random.Line(16));
      // One to twelve entries, drawn while lines holds only the first twelve.
      const TEntries entries = random.Entries(lines, 1 + random.Below(12));
      // Lines the entries were not taken from test the fallbacks on other text.
      for (int i = 0; i < 8; ++i)
        lines.push_back(random.Line(16));
      const TDenyList list(entries);
      for (const std::string& line : lines) {
        const bool expected = IsDenied(entries, line);
        denied += expected;
        ++tested;
        // The first disagreement ends the test, with the line and entries printed so that the case
        // can be added to the hand-picked rows.
        if (list.Denies(line) != expected) {
          ADD_FAILURE() << "trial " << trial << ": line " << testing::PrintToString(line) << " entries "
                        << testing::PrintToString(entries) << " walk says " << expected;
          return;
        }
      }
    }
    // Both answers must be common, or the comparison proves little.
    EXPECT_GT(denied, tested / 5);
    // Each seed tests 200 trials of 20 lines, 4000 in all, so the denied ones must number more
    // than 800 and fewer than 3200.
    EXPECT_LT(denied, tested * 4 / 5);
  }
}

TEST(DenyMatcher, LargeRandomListAgreesWithTheWalk) {
  TShiftJisLike random(7);
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i)
    lines.push_back(random.Line(24));
  // Long entries from the lines make a deep automaton with many fallbacks; the test
  // lines are fresh, so few are denied at once.
  TEntries entries = random.Entries(lines, 3000);
  for (int i = 0; i < 300; ++i) {
    const std::string& line = lines[random.Below(lines.size())];
    // Longer than 4 keeps the argument of Below above zero. The start then leaves at least five
    // bytes, so each piece has 4 to 33 bytes, cut off at the end of the line.
    if (line.size() > 4)
      entries.push_back(line.substr(random.Below(line.size() - 4), 4 + random.Below(30)));
  }
  const TDenyList list(entries);
  std::size_t denied = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = random.Line(24);
    const bool expected = IsDenied(entries, line);
    denied += expected;
    ASSERT_EQ(list.Denies(line), expected) << testing::PrintToString(line);
  }
  // Looser bounds than in the test above: each answer has to occur at least once.
  EXPECT_GT(denied, 0u);
  EXPECT_LT(denied, 2000u);
}

TEST(DenyMatcher, KeepsEntriesInFileOrder) {
  const std::string texts[] = {
      "b\r\na\n\nb\rc",
      std::string("x\r\ny\0z\r\n", 8),
      "\x83\x41\r\n \r\n\r\n",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const TDenyList list = TDenyList::FromText(text);
    const TEntries expected = SplitLines(text);
    EXPECT_EQ(list.Entries(), expected);
    // An assertion, because the loop below indexes the list up to the expected size.
    ASSERT_EQ(list.Size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(list.Entry(i), expected[i]);
  }
  // The repeated and the empty entry add nothing to matching, but the list must still give them
  // back in their places.
  const TEntries entries{"b", "", "a", "b"};
  EXPECT_EQ(TDenyList(entries).Entries(), entries);
  EXPECT_EQ(TDenyList().Size(), 0u);
  EXPECT_FALSE(TDenyList().Denies("anything"));
}

}  // namespace
