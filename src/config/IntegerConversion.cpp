/*
 * Converts setting text to 32-bit integers and builds the error raised when that fails. Parsing
 * picks hexadecimal or decimal by prefix, and each rejection throws the same error type with the
 * whole original text, leading spaces included. That text passes through the quoting function
 * first, which bounds the length of the message.
 */
#include "config/IntegerConversion.h"

#include "config/Texts.h"

std::string QuotedText(std::string_view text) {
  constexpr std::size_t kMaxQuoted = 200;
  if (text.size() <= kMaxQuoted)
    return std::string(text);
  std::size_t end = 0;
  while (end < kMaxQuoted) {
    const auto byte = static_cast<unsigned char>(text[end]);
    const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    // A double-byte character that would cross the limit is left out whole: with a lead byte at
    // offset 199, 199 bytes are kept.
    if (lead && end + 2 > kMaxQuoted)
      break;
    end += lead ? 2 : 1;
  }
  return std::string(text.substr(0, end)) + "...";
}

TConvertError::TConvertError(std::string_view text) : std::runtime_error(FormatText(kNotAnInteger, QuotedText(text))) {}

namespace {

/// The value of one hexadecimal digit (either case), or -1 for any other byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == ' ')
    rest.remove_prefix(1);
  std::string_view digits;
  bool hex = false;
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    hex = true;
    digits = rest.substr(2);
  } else if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X")) {
    hex = true;
    digits = rest.substr(1);
  }
  if (hex) {
    // A bare prefix is an error, and eight digits are the most that fit 32 bits, so the shift
    // below loses nothing.
    if (digits.empty() || digits.size() > 8)
      throw TConvertError(text);
    std::uint32_t value = 0;
    for (char c : digits) {
      int digit = HexDigit(c);
      if (digit < 0)
        throw TConvertError(text);
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    // The pattern is reinterpreted as signed, so "$FFFFFFFF" gives -1.
    return static_cast<std::int32_t>(value);
  }
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty())
    throw TConvertError(text);
  std::int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9')
      throw TConvertError(text);
    value = value * 10 + (c - '0');
    // Checked at each digit so a long input cannot overflow the 64-bit value. 2147483648 passes
    // here because it is valid after a minus sign; the range check below refuses it without one.
    if (value > 2147483648LL)
      throw TConvertError(text);
  }
  if (negative)
    value = -value;
  if (value > 2147483647LL || value < -2147483648LL)
    throw TConvertError(text);
  return static_cast<std::int32_t>(value);
}
