#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

/// The conversion error; its text is "'%s' は整数ではありません" with the offending text.
class TConvertError : public std::runtime_error {
public:
  explicit TConvertError(std::string_view text);
};

/// The text as an error message quotes it: a long one (it may come from a client) is cut
/// to its start, never within a double-byte character, and marked with "...".
std::string QuotedText(std::string_view text);

/// Text to a signed 32-bit integer: leading spaces, then an optional sign and decimal
/// digits within range, or (unsigned) "$", "x", "X", "0x", "0X" and up to eight hex
/// digits taken as a 32-bit pattern. Throws TConvertError for anything else.
std::int32_t StrToInt(std::string_view text);
