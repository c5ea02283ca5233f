/*
 * Pins down how the framing functions cut text into lines and fields, judge whether a line is
 * complete, and frame an outgoing line. The pure functions are checked against tables of input and
 * expected result, each row with a reason that is printed when it fails. AssembleMessages also
 * keeps state, the carry string its caller owns, so its tests go through Feed, which hands over
 * one read and collects the dispatched lines. The same carry has to be passed to successive calls
 * for a line cut between reads to come together.
 */
#include "framing/Framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TSplitCase {
  std::string Line;
  std::vector<std::string> Fields;
  const char* Why;
};

TEST(SplitFields, FollowsTheFormatRules) {
  // Two rules explain the less obvious rows. An unterminated quoted field gives up its last byte,
  // so a quote followed by abc yields ab, and a quote followed by a yields an empty field. A lead
  // byte such as 0x82 takes the next byte with it, so 0x82 0x2c is one character and its comma
  // separates nothing.
  const TSplitCase cases[] = {
      {"a b", {"a", "b"}, "a blank separates like a comma"},
      {"a,,b", {"a", "", "b"}, "two commas make an empty field"},
      {",a", {"", "a"}, "a leading comma makes an empty field"},
      {"a,b,", {"a", "b"}, "a final comma makes no field"},
      {"", {}, "empty line"},
      {" \t \x01 ", {}, "only blanks"},
      {"  a  ,  b  ", {"a", "b"}, "blanks around commas and at the ends vanish"},
      {"a , , b", {"a", "", "b"}, "blanks around an empty field"},
      {"\"x, y\",z", {"x, y", "z"}, "quoted field holds a comma and a blank"},
      {"\"a\"\"b\"", {"a\"b"}, "a pair of quotes is one quote"},
      {"\"abc", {"ab"}, "unterminated quoted field loses its last byte"},
      {"\"a", {""}, "unterminated one letter gives an empty field"},
      {"\"", {""}, "a lone quote"},
      {"\"ab\"cd", {"ab", "cd"}, "text after a closing quote starts a new field"},
      {"\"\"", {""}, "two quotes are one empty field"},
      {"a\"b", {"a\"b"}, "a quote inside an unquoted field is ordinary"},
      {"\x82\x2c\x41", {"\x82\x2c\x41"}, "a comma as a second byte belongs to the character"},
      {"\x82\x20x,y", {"\x82\x20x", "y"}, "a blank as a second byte belongs to the character"},
      {"\"\x82\x22\"", {"\x82\x22"}, "a quote as a second byte does not close"},
      {"a,\x82", {"a", "\x82"}, "a lead byte at the end is a character by itself"},
      {"A,B,</END>", {"A", "B", "</END>"}, "a message"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(SplitFields(row.Line), row.Fields);
  }
}

TEST(SplitLines, EndsAtCrLfCrLfAndNul) {
  const struct {
    std::string Text;
    std::vector<std::string> Lines;
    const char* Why;
  } cases[] = {
      {"", {}, "empty text"},
      {"a\r\nb", {"a", "b"}, "CR LF ends one line; the rest is a last line"},
      {"a\n\rb", {"a", "", "b"}, "LF then CR end two lines"},
      {"a\r\rb\r\n", {"a", "", "b"}, "two CR in a row; no empty line after a final end"},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}, "the text ends at NUL"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(SplitLines(row.Text), row.Lines);
  }
}

TEST(EndsWithTerminator, JudgesTheLastField) {
  // The rows follow from SplitFields: a final comma makes no field, so the terminator before it is
  // still last, while an unterminated quoted terminator shrinks to </END and no longer matches.
  const struct {
    std::string Line;
    bool Complete;
    const char* Why;
  } cases[] = {
      {"a,</END>", true, "plain"},
      {"a,</END>  ", true, "blanks after"},
      {"a,</END>,", true, "a single comma after"},
      {"a,</END>,x", false, "another field after"},
      {"a,\"</END>\"", true, "a quoted terminator counts"},
      {"a,</END", false, "cut short"},
      {"</end>", false, "case matters"},
      {"a,\"</END>", false, "unterminated quote loses a byte"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(EndsWithTerminator(row.Line), row.Complete);
  }
}

// Returning true from the callback keeps the walk going to the end of the read. Each line is
// copied into a string, so the result does not depend on how long the view stays valid.
std::vector<std::string> Feed(std::string& carry, std::string_view text) {
  std::vector<std::string> lines;
  AssembleMessages(carry, text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

TEST(AssembleMessages, AnySplitDispatchesOnceAndWhole) {
  const std::string text = "A,Chat,\"x\",</END>\r\nB,UserInfo, ,WaitOK,</END>\r\n";
  // Both ends are included, so an empty first and an empty second read are tried too. At 17 the
  // first read ends right after the first </END>: that message goes at once, and the CR LF opening
  // the second read must not dispatch it again.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE(at);
    std::string carry;
    auto lines = Feed(carry, text.substr(0, at));
    auto more = Feed(carry, text.substr(at));
    lines.insert(lines.end(), more.begin(), more.end());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "A,Chat,\"x\",</END>");
    EXPECT_EQ(lines[1], "B,UserInfo, ,WaitOK,</END>");
    EXPECT_TRUE(carry.empty());
  }
}

TEST(AssembleMessages, KeepsOnlyTheLastIncompleteLine) {
  std::string carry;
  EXPECT_TRUE(Feed(carry, "half\r\nX,Chat,</END>\r\nother half").size() == 1);
  EXPECT_EQ(carry, "other half");
  EXPECT_TRUE(Feed(carry, "").empty());
  EXPECT_EQ(carry, "other half");
  // The length is given because a plain C string would stop at the NUL. The 31 bytes hold a second
  // terminator behind the NUL, which must not complete the B line.
  std::string nul("A,Chat,</END>\r\nB\0,Chat,</END>\r\n", 31);
  carry.clear();
  EXPECT_EQ(Feed(carry, nul).size(), 1u);
  EXPECT_EQ(carry, "B");
}

TEST(FrameLine, AppendsTerminatorAndLineEnd) {
  EXPECT_EQ(FrameLine(""), ",</END>\r\n");
  EXPECT_EQ(FrameLine("Admin,AccessDeny"), "Admin,AccessDeny,</END>\r\n");
}

}  // namespace
