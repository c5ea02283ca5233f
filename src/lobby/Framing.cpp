/*
 * Cuts received text into lines and lines into fields, and frames outgoing messages. SplitFields
 * and EndsWithTerminator share the ScanFields walk, so both agree on what a line's last field is.
 * ScanFields hands out views into the line; FieldValue makes the copies and undoes the quoting.
 */
#include "lobby/Framing.h"

namespace {

constexpr bool IsBlank(unsigned char byte) { return byte >= 0x01 && byte <= 0x20; }

/// Walks the fields of a line. For each field calls onField(raw, quoted, closed):
/// raw is the text between the quotes (pairs not yet reduced) or the unquoted field.
template <class TOnField>
void ScanFields(std::string_view line, TOnField&& onField) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t size = line.size();
  std::size_t i = 0;
  // A lead byte takes whatever follows it, even a quote or comma, so 0x81 0x22 inside quotes does
  // not end the field. As the line's last byte it counts alone, which keeps i within size.
  auto charLength = [&](std::size_t at) -> std::size_t { return IsShiftJisLead(bytes[at]) && at + 1 < size ? 2 : 1; };
  while (i < size && IsBlank(bytes[i]))
    ++i;
  while (i < size) {
    if (bytes[i] == '"') {
      std::size_t begin = ++i;
      bool closed = false;
      while (i < size) {
        if (bytes[i] == '"') {
          if (i + 1 < size && bytes[i + 1] == '"') {
            i += 2;
            continue;
          }
          closed = true;
          break;
        }
        i += charLength(i);
      }
      onField(line.substr(begin, i - begin), true, closed);
      if (closed)
        ++i;
    } else {
      std::size_t begin = i;
      while (i < size && bytes[i] != ',' && !IsBlank(bytes[i]))
        i += charLength(i);
      onField(line.substr(begin, i - begin), false, true);
    }
    while (i < size && IsBlank(bytes[i]))
      ++i;
    // Takes one comma at most: "a,,b" gives an empty middle field, "a b" gives two fields, and
    // "a," gives just one, since the walk stops at the line's end.
    if (i < size && bytes[i] == ',') {
      ++i;
      while (i < size && IsBlank(bytes[i]))
        ++i;
    }
  }
}

std::string FieldValue(std::string_view raw, bool quoted, bool closed) {
  if (!quoted)
    return std::string(raw);
  std::string value;
  value.reserve(raw.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    value.push_back(raw[i]);
    if (bytes[i] == '"')
      ++i;  // a pair stands for one quote
    else if (IsShiftJisLead(bytes[i]) && i + 1 < raw.size())
      value.push_back(raw[++i]);
  }
  // A quoted field left open loses its last byte: "abc with no closing quote gives ab, so an open
  // "</END> is not a terminator.
  if (!closed && !value.empty())
    value.pop_back();
  return value;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLine(text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

TFields SplitFields(std::string_view line) {
  TFields fields;
  ScanFields(line, [&](std::string_view raw, bool quoted, bool closed) { fields.push_back(FieldValue(raw, quoted, closed)); });
  return fields;
}

bool EndsWithTerminator(std::string_view line) {
  std::string_view lastRaw;
  bool lastQuoted = false;
  bool lastClosed = true;
  bool any = false;
  ScanFields(line, [&](std::string_view raw, bool quoted, bool closed) {
    lastRaw = raw;
    lastQuoted = quoted;
    lastClosed = closed;
    any = true;
  });
  if (!any)
    return false;
  // Here the raw text is already the field's value, so it is compared without building a string.
  if (!lastQuoted || (lastClosed && lastRaw.find('"') == std::string_view::npos))
    return lastRaw == kTerminatorField;
  return FieldValue(lastRaw, lastQuoted, lastClosed) == kTerminatorField;
}

std::string FrameLine(std::string_view text) {
  std::string frame;
  frame.reserve(text.size() + kFrameEnd.size());
  frame.append(text).append(kFrameEnd);
  return frame;
}
