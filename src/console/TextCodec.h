#pragma once
#include <iconv.h>
#include <stdexcept>
#include <string>
#include <string_view>

/// A text that Shift-JIS (code page 932) cannot hold. The message is UTF-8 and names
/// the first character that failed.
class TUnencodableText : public std::runtime_error {
public:
  TUnencodableText(std::string message, std::string character)
      : std::runtime_error(std::move(message)), FCharacter(std::move(character)) {}
  /// The offending character, UTF-8.
  const std::string& Character() const { return FCharacter; }

private:
  std::string FCharacter;
};

/// Converts between the server's Shift-JIS byte strings and the page's UTF-8 with iconv
/// (CP932, the Windows variant, so its extra characters come through). Keeps its two
/// conversion descriptors for its whole life.
class TTextCodec {
public:
  TTextCodec();
  ~TTextCodec();
  TTextCodec(const TTextCodec&) = delete;
  TTextCodec& operator=(const TTextCodec&) = delete;

  /// Shift-JIS bytes to UTF-8. Never fails: each byte that starts no valid character
  /// becomes U+FFFD (a lead byte with a proper trail byte but no mapping takes both).
  std::string ToUtf8(std::string_view shiftJis);
  /// UTF-8 to Shift-JIS bytes. Throws TUnencodableText for a character that code
  /// page 932 cannot hold, and for bytes that are not UTF-8.
  std::string ToShiftJis(std::string_view utf8);

private:
  iconv_t FToUtf8;
  iconv_t FToShiftJis;
};

/// True when the text's last character is a lone Shift-JIS lead byte: a reader that knows
/// Shift-JIS takes the byte after it (a closing quote, a comma) into that character.
bool EndsInLeadByte(std::string_view shiftJis);
