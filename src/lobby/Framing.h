#pragma once
#include <string>
#include <string_view>
#include <vector>

/// One message's fields, counted from 0; for a complete message the last is "</END>".
using TFields = std::vector<std::string>;

inline constexpr std::string_view kTerminatorField = "</END>";
/// What SendLine appends to a message's text.
inline constexpr std::string_view kFrameEnd = ",</END>\r\n";

/// True for a Shift-JIS lead byte: it and the byte after it form one character.
constexpr bool IsShiftJisLead(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

/// Lines of text: the text ends at its first NUL; a line ends at CR, LF or CR LF.
std::vector<std::string> SplitLines(std::string_view text);

/// Calls onLine for each line of text (same rules as SplitLines) without copying.
/// Returns false as soon as onLine does.
template <class TOnLine>
bool ForEachLine(std::string_view text, TOnLine&& onLine);

/// The fields of one line: commas and blanks separate, double quotes group, Shift-JIS
/// double-byte characters are never split.
TFields SplitFields(std::string_view line);

/// True when the line's last field is exactly the terminator, as SplitFields would give it.
bool EndsWithTerminator(std::string_view line);

/// The text of one message on the wire: text, ",</END>", CR LF.
std::string FrameLine(std::string_view text);

/// Reassembles received text into complete messages. carryOver holds the last incomplete
/// line between calls; each complete line goes to onMessage, in order. Returns false when
/// onMessage stopped the walk (the rest of the text is then neither dispatched nor kept).
template <class TOnMessage>
bool AssembleMessages(std::string& carryOver, std::string_view text, TOnMessage&& onMessage);

// ---- templates ----

template <class TOnLine>
bool ForEachLine(std::string_view text, TOnLine&& onLine) {
  const char* p = text.data();
  const char* end = p + text.size();
  const char* start = p;
  for (; p != end; ++p) {
    char c = *p;
    if (static_cast<unsigned char>(c) > '\r')
      continue;
    if (c == '\0')
      break;
    if (c == '\r' || c == '\n') {
      if (!onLine(std::string_view(start, static_cast<std::size_t>(p - start))))
        return false;
      if (c == '\r' && p + 1 != end && p[1] == '\n')
        ++p;
      start = p + 1;
    }
  }
  if (p != start)
    return onLine(std::string_view(start, static_cast<std::size_t>(p - start)));
  return true;
}

template <class TOnMessage>
bool AssembleMessages(std::string& carryOver, std::string_view text, TOnMessage&& onMessage) {
  std::string joined;
  if (!carryOver.empty()) {
    joined.reserve(carryOver.size() + text.size());
    joined.append(carryOver).append(text);
    text = joined;
    carryOver.clear();
  }
  return ForEachLine(text, [&](std::string_view line) {
    if (line.find_first_not_of("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20") == std::string_view::npos)
      return true;
    if (!EndsWithTerminator(line)) {
      carryOver.assign(line);
      return true;
    }
    return onMessage(line);
  });
}
