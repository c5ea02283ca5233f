#pragma once
#include <cstring>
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

/// True for a blank: bytes 0x01 to 0x20 separate fields like a comma.
constexpr bool IsBlankByte(unsigned char byte) { return byte >= 0x01 && byte <= 0x20; }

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

/// True when one field, as the field scan leaves it (raw: the text between the quotes with
/// pairs not yet reduced, or the unquoted field; closed: a quoted field's closing quote was
/// seen), is exactly the terminator.
bool IsTerminatorField(std::string_view raw, bool quoted, bool closed);

/// True when the line holds nothing but blanks (bytes 0x01 to 0x20), so it has no fields.
bool IsBlankLine(std::string_view line);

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
  if (const void* nul = std::memchr(text.data(), '\0', text.size()))
    text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    // memchr runs wide; lines are short and nearly always end in CR LF.
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    const char* lineEnd = cr ? cr : stop;
    if (!onLine(std::string_view(p, static_cast<std::size_t>(lineEnd - p))))
      return false;
    if (lineEnd == end)
      break;
    p = lineEnd + 1;
    if (*lineEnd == '\r' && p != end && *p == '\n')
      ++p;
  }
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
    if (!EndsWithTerminator(line)) {
      if (IsBlankLine(line))
        return true;
      carryOver.assign(line);
      return true;
    }
    return onMessage(line);
  });
}
