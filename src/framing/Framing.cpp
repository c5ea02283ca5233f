#include "framing/Framing.h"

#include <cstring>

namespace {

/// Walks the fields of a line. For each field calls onField(raw, quoted, closed):
/// raw is the text between the quotes (pairs not yet reduced) or the unquoted field.
template <class TOnField>
void ScanFields(std::string_view line, TOnField&& onField) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t size = line.size();
  std::size_t i = 0;
  auto charLength = [&](std::size_t at) -> std::size_t { return IsShiftJisLead(bytes[at]) && at + 1 < size ? 2 : 1; };
  while (i < size && IsBlankByte(bytes[i]))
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
      while (i < size && bytes[i] != ',' && !IsBlankByte(bytes[i]))
        i += charLength(i);
      onField(line.substr(begin, i - begin), false, true);
    }
    while (i < size && IsBlankByte(bytes[i]))
      ++i;
    if (i < size && bytes[i] == ',') {
      ++i;
      while (i < size && IsBlankByte(bytes[i]))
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

namespace {

/// Without quotes in the line, the last field can be read from the end: only Shift-JIS
/// pairing can hide a separator, and a run of lead-range bytes settles that.
/// Returns 1 complete, 0 incomplete, -1 undecided.
int EndsWithTerminatorQuick(std::string_view line) {
  if (std::memchr(line.data(), '"', line.size()) != nullptr)
    return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t end = line.size();
  while (end > 0 && IsBlankByte(bytes[end - 1]))
    --end;
  if (end > 0 && bytes[end - 1] == ',') {
    --end;
    while (end > 0 && IsBlankByte(bytes[end - 1]))
      --end;
  }
  if (end < kTerminatorField.size() || line.substr(end - kTerminatorField.size(), kTerminatorField.size()) != kTerminatorField)
    return 0;
  std::size_t start = end - kTerminatorField.size();
  if (start == 0)
    return 1;
  unsigned char before = bytes[start - 1];
  if (before != ',' && !IsBlankByte(before))
    return 0;
  // The separator counts only if it is not the second byte of a double-byte character:
  // an odd run of lead-range bytes right before it means it is.
  std::size_t run = 0;
  for (std::size_t i = start - 1; i > 0 && IsShiftJisLead(bytes[i - 1]); --i)
    ++run;
  return run % 2 == 0 ? 1 : -1;
}

}  // namespace

bool IsBlankLine(std::string_view line) {
  for (unsigned char byte : line)
    if (!IsBlankByte(byte))
      return false;
  return true;
}

bool EndsWithTerminator(std::string_view line) {
  if (int quick = EndsWithTerminatorQuick(line); quick >= 0)
    return quick == 1;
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
  return any && IsTerminatorField(lastRaw, lastQuoted, lastClosed);
}

bool IsTerminatorField(std::string_view raw, bool quoted, bool closed) {
  if (!quoted || (closed && raw.find('"') == std::string_view::npos))
    return raw == kTerminatorField;
  // Pairs of quotes at most halve the text and an open field loses one byte, so a longer
  // raw text cannot reduce to the terminator (this keeps a huge open field cheap to judge).
  if (raw.size() > 2 * (kTerminatorField.size() + 1))
    return false;
  return FieldValue(raw, quoted, closed) == kTerminatorField;
}

std::string FrameLine(std::string_view text) {
  std::string frame;
  frame.reserve(text.size() + kFrameEnd.size());
  frame.append(text).append(kFrameEnd);
  return frame;
}
