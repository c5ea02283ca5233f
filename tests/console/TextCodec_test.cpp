/*
 * Checks the conversion between code page 932 and UTF-8 in both directions, and the test for a
 * text that ends in half a character. Decoding never fails: what is no character becomes U+FFFD,
 * the bytes EF BF BD. Encoding throws instead, and the error carries the character that does not
 * fit. Each test uses one codec for all its rows, so state left behind by one row would spoil the
 * next.
 */
#include "console/TextCodec.h"

#include <gtest/gtest.h>

namespace {

struct TDecodeCase {
  std::string_view FShiftJis;
  std::string_view FUtf8;
  const char* FWhy;
};

TEST(TextCodec, ShiftJisToUtf8ShowsEveryByteAndReplacesWhatIsNoCharacter) {
  // Some literals are split, as in "a\x80" "b", because a hex escape takes in every hex digit that
  // follows: unsplit, the b would become part of the number.
  const TDecodeCase cases[] = {
      {"alice, 123", "alice, 123", "ASCII passes unchanged"},
      {"", "", "empty"},
      {"\x91\xce\x90\xed\x92\x86", "対戦中", "double-byte characters"},
      {"\xb1\xb2\xb3", "ｱｲｳ", "half-width katakana are single bytes"},
      {"\x5c\x7e", "\\~", "0x5C and 0x7E stay ASCII in code page 932"},
      {"\x87\x40\xed\x40\xfa\x40", "①纊ⅰ", "the Windows additions (NEC and IBM rows) are known"},
      {"a\x80" "b", "a\xef\xbf\xbd" "b", "0x80 is no character"},
      {"\xa0\xfd\xfe\xff", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "bytes that start nothing, one replacement each"},
      {"ab\x82", "ab\xef\xbf\xbd", "a lead byte cut off at the end"},
      {"\x82" "A", "\xef\xbf\xbd" "A", "a lead byte before an ASCII letter that makes no character keeps the letter"},
      {"\x81\x20x", "\xef\xbf\xbd x", "a lead byte before a blank keeps the blank"},
      {"\x85\x9f" "z", "\xef\xbf\xbd" "z", "a lead and trail pair without a character is one replacement"},
      {"\x82\xa0\x80\x82\xa2", "あ\xef\xbf\xbdい", "decoding goes on after a bad byte"},
  };
  TTextCodec codec;
  for (const TDecodeCase& row : cases) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(codec.ToUtf8(row.FShiftJis), row.FUtf8);
  }
}

TEST(TextCodec, LongTextConvertsWhole) {
  TTextCodec codec;
  std::string shiftJis, utf8;
  // Each round adds 3 bytes of Shift-JIS and 4 of UTF-8, so the texts reach 15000 and 20000 bytes,
  // and a conversion in fixed pieces would risk cutting a character in two.
  for (int i = 0; i < 5000; ++i) {
    shiftJis += "\x82\xa0x";
    utf8 += "あx";
  }
  EXPECT_EQ(codec.ToUtf8(shiftJis), utf8);
  EXPECT_EQ(codec.ToShiftJis(utf8), shiftJis);
}

struct TEncodeCase {
  std::string_view FUtf8;
  std::string_view FShiftJis;
  const char* FWhy;
};

TEST(TextCodec, Utf8ToShiftJisTakesWhatCodePage932Holds) {
  // Two rows end in the same bytes, 81 60, so encoding and then decoding cannot give back both
  // characters.
  const TEncodeCase cases[] = {
      {"server-1", "server-1", "ASCII"},
      {"管理人", "\x8a\xc7\x97\x9d\x90\x6c", "kanji"},
      {"～", "\x81\x60", "the full-width tilde"},
      {"〜", "\x81\x60", "the wave dash goes to the same character"},
      {"①", "\x87\x40", "circled digits exist in code page 932"},
      {"ｱ", "\xb1", "half-width katakana"},
  };
  TTextCodec codec;
  for (const TEncodeCase& row : cases) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(codec.ToShiftJis(row.FUtf8), row.FShiftJis);
  }
}

TEST(TextCodec, Utf8ToShiftJisNamesTheCharacterThatDoesNotFit) {
  // Only the character itself is expected, without the text around it. As U+FFFD does not fit
  // either, a text that was decoded with a bad byte cannot be encoded again.
  const struct {
    std::string_view FUtf8;
    std::string_view FCharacter;
    const char* FWhy;
  } cases[] = {
      {"ok \xf0\x9f\x98\x80 then", "\xf0\x9f\x98\x80", "an emoji"},
      {"caf\xc3\xa9", "\xc3\xa9", "a Latin letter with accent"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd", "the replacement character itself"},
      {"\xe4\xb8\x82", "\xe4\xb8\x82", "a kanji outside JIS"},
  };
  TTextCodec codec;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    try {
      // Returning at all is the failure: the next line is reached only when nothing was thrown.
      codec.ToShiftJis(row.FUtf8);
      ADD_FAILURE() << "no error";
    } catch (const TUnencodableText& error) {
      EXPECT_EQ(error.Character(), row.FCharacter);
    }
  }
  // Bytes that are not UTF-8 at all fail too, and the codec works on afterwards.
  EXPECT_THROW(codec.ToShiftJis("a\xff"), TUnencodableText);
  // These are the first two of the three bytes of あ. The whole character follows on the next line,
  // to show that the cut one left nothing behind in the codec.
  EXPECT_THROW(codec.ToShiftJis("\xe3\x81"), TUnencodableText);
  EXPECT_EQ(codec.ToShiftJis("あ"), "\x82\xa0");
}

}  // namespace

TEST(TextCodec, ALoneLeadByteAtTheEndIsToldApart) {
  // The last byte alone cannot decide: 82 82 is one character ending in a lead byte's value, while
  // in 82 82 82 the first two pair up and the third is left alone. The text has to be walked from
  // its start.
  const struct {
    std::string_view FText;
    bool FEnds;
    const char* FWhy;
  } cases[] = {
      {"", false, "empty"},
      {"abc", false, "ASCII"},
      {"\x82\xa0", false, "a whole double-byte character"},
      {"a\x82", true, "a lead byte last"},
      {"\xe0", true, "a lead byte of the upper range alone"},
      {"\x82\x82", false, "a lead byte as the second byte of a character"},
      {"\x82\x82\x82", true, "a character, then a lead byte"},
      {"\xb1", false, "a half-width katakana is one byte"},
      {"\xfd", false, "0xFD starts no character"},
  };
  for (const auto& row : cases)
    EXPECT_EQ(EndsInLeadByte(row.FText), row.FEnds) << row.FWhy;
}
