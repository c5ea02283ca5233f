#pragma once
#include <cstddef>
#include <string>
#include <string_view>

/// The longest start of text that is at most maxBytes long and ends on a whole Shift-JIS
/// character (a double-byte character is never cut in two).
std::string_view CutToBytes(std::string_view text, std::size_t maxBytes);

/// Text from a client made fit for a terminal or an error box: cut to maxBytes as
/// CutToBytes does (with "..." after a cut), and every control byte (0x00 to 0x1F, 0x7F)
/// written as \xNN, so no escape sequence or line break of the client's gets through.
std::string ShowableText(std::string_view text, std::size_t maxBytes);
