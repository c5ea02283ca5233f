/*
 * Checks the text-to-integer conversion against a table of accepted and refused forms, decimal and
 * hexadecimal. An accepted text must give the exact 32-bit value; a refused one must throw an
 * error whose message quotes the text unchanged. A last case spells that message out byte by byte,
 * so it does not depend on the formatting helper the table loop uses.
 */
#include "config/IntegerConversion.h"
#include "config/Texts.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One text with its outcome; the reason doubles as the trace shown when the row fails.
struct TConversionRow {
  const char* FText;
  std::optional<std::int32_t> FExpected;  // nullopt: the conversion must fail
  const char* FWhy;
};

// Decimal texts are bounded by value, so any number of leading zeros passes, but hex texts are
// bounded by length: $000000001 fails with nine digits though its value is 1. Eight hex digits are
// taken as a bit pattern, so $80000000 is the lowest negative number and $FFFFFFFF is -1.
const TConversionRow kConversionRows[] = {
    {"0", 0, "plain zero"},
    {"7", 7, "one digit"},
    {" 7", 7, "a leading blank is skipped"},
    {"   -12", -12, "several leading blanks before a sign"},
    {"+5", 5, "explicit plus"},
    {"-0", 0, "negative zero"},
    {"007", 7, "leading zeros are digits"},
    {"2147483647", 2147483647, "top of the range"},
    {"-2147483648", INT32_MIN, "bottom of the range"},
    {"00000000000000000000042", 42, "many leading zeros do not overflow"},
    {"$1F", 31, "dollar hex"},
    {"x1f", 31, "lower x hex, lower digits"},
    {"X1F", 31, "upper X hex"},
    {"0x1F", 31, "0x hex"},
    {"0XaB", 171, "0X hex, mixed-case digits"},
    {"  $10", 16, "blanks before hex"},
    {"$7FFFFFFF", 2147483647, "largest positive pattern"},
    {"$80000000", INT32_MIN, "eight digits with the top bit set"},
    {"$FFFFFFFF", -1, "all ones is -1"},
    {"0x00000001", 1, "eight digits with leading zeros"},
    {"", std::nullopt, "empty text"},
    {"   ", std::nullopt, "blanks only"},
    {"7 ", std::nullopt, "trailing blank"},
    {"\t7", std::nullopt, "a tab is not a blank"},
    {"- 7", std::nullopt, "blank between sign and digits"},
    {"-", std::nullopt, "sign without digits"},
    {"+-1", std::nullopt, "two signs"},
    {"2147483648", std::nullopt, "one above the range"},
    {"-2147483649", std::nullopt, "one below the range"},
    {"99999999999999999999", std::nullopt, "far above the range"},
    {"1.0", std::nullopt, "decimal point"},
    {"12a", std::nullopt, "letter after digits"},
    {"$", std::nullopt, "hex prefix without digits"},
    {"0x", std::nullopt, "0x without digits"},
    {"$100000000", std::nullopt, "nine hex digits"},
    {"$000000001", std::nullopt, "nine hex digits even with leading zeros"},
    {"-$1F", std::nullopt, "sign before dollar hex"},
    {"+0x1F", std::nullopt, "sign before 0x hex"},
    {"$1G", std::nullopt, "not a hex digit"},
    {"$ 1", std::nullopt, "blank after the hex prefix"},
    {"1F", std::nullopt, "hex digits without a prefix"},
    {"\x82\x50", std::nullopt, "full-width digit one"},
};

}  // namespace

TEST(IntegerConversion, AcceptsExactlyTheDocumentedForms) {
  for (const auto& row : kConversionRows) {
    SCOPED_TRACE(row.FWhy);
    // Tests whether a value is present, not whether it is nonzero: the rows expecting 0 come this
    // way too.
    if (row.FExpected) {
      EXPECT_EQ(StrToInt(row.FText), *row.FExpected) << '"' << row.FText << '"';
    } else {
      try {
        std::int32_t value = StrToInt(row.FText);
        // Records the failure without leaving the test, so the remaining rows still run.
        ADD_FAILURE() << '"' << row.FText << "\" gave " << value;
      } catch (const TConvertError& error) {
        // The whole message is compared, so a text trimmed before quoting, such as "7" for "7 ",
        // would fail here.
        EXPECT_EQ(std::string(error.what()), FormatText(kNotAnInteger, row.FText));
      }
    }
  }
}

TEST(IntegerConversion, ErrorQuotesTheWholeOffendingText) {
  // "'  7 ' は整数ではありません": the blanks stay in the quoted text.
  try {
    // The leading blanks are allowed; the trailing one makes the conversion fail.
    StrToInt("  7 ");
    FAIL() << "no error";
  } catch (const TConvertError& error) {
    // The expected bytes are Shift-JIS, the encoding of the message itself.
    EXPECT_EQ(std::string(error.what()),
              "'  7 ' \x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1");
  }
}
