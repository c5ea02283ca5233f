#include "framing/LineAssembler.h"

void TLineAssembler::Clear() {
  // Assigning an empty string would keep the buffer.
  std::string().swap(FText);
  FScan = {};
}

bool TLineAssembler::Extend(std::string_view more) {
  FText.append(more);
  Scan(FScan, FText, false);
  return EndsWithTerminatorFrom(FScan, FText);
}

void TLineAssembler::Carry(std::string_view line) {
  // A buffer grown for a long line is not kept for a short one.
  if (FText.capacity() > 2 * line.size() + 4096)
    std::string(line).swap(FText);
  else
    FText.assign(line);
  // Scanned when the next read extends it: at most once per byte carried.
  FScan = {};
}

std::string TLineAssembler::TakeText() {
  std::string text;
  text.swap(FText);
  FScan = {};
  return text;
}

void TLineAssembler::Scan(TFieldScan& scan, std::string_view line, bool lineEnds) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t size = line.size();
  std::size_t i = scan.FAt;
  auto closeField = [&](std::size_t end, bool quoted, bool closed) {
    scan.FAnyField = true;
    scan.FLastQuoted = quoted;
    scan.FLastClosed = closed;
    scan.FLastBegin = scan.FFieldBegin;
    scan.FLastEnd = end;
  };
  // The length of the character at i, or 0 while a lead byte waits for the byte that
  // decides it: a lead byte pairs with the next byte unless it is the line's last.
  auto charLength = [&](std::size_t at) -> std::size_t {
    if (!IsShiftJisLead(bytes[at]))
      return 1;
    if (at + 1 < size)
      return 2;
    return lineEnds ? 1 : 0;
  };
  while (i < size) {
    const unsigned char byte = bytes[i];
    switch (scan.FState) {
    case TScanState::kLeadingBlanks:
    case TScanState::kAfterComma:
      while (i < size && IsBlankByte(bytes[i]))
        ++i;
      if (i < size)
        scan.FState = TScanState::kFieldStart;
      break;
    case TScanState::kAfterField:
      if (IsBlankByte(byte)) {
        ++i;
      } else if (byte == ',') {
        ++i;
        scan.FState = TScanState::kAfterComma;
      } else {
        scan.FState = TScanState::kFieldStart;
      }
      break;
    case TScanState::kFieldStart:
      if (byte == '"') {
        scan.FFieldBegin = ++i;
        scan.FState = TScanState::kQuoted;
      } else {
        scan.FFieldBegin = i;
        scan.FState = TScanState::kUnquoted;
      }
      break;
    case TScanState::kUnquoted:
      while (i < size && bytes[i] != ',' && !IsBlankByte(bytes[i])) {
        const std::size_t length = charLength(i);
        if (length == 0) {
          scan.FAt = i;
          return;
        }
        i += length;
      }
      if (i < size) {
        closeField(i, false, true);
        scan.FState = TScanState::kAfterField;
      }
      break;
    case TScanState::kQuoted:
      while (i < size && bytes[i] != '"') {
        const std::size_t length = charLength(i);
        if (length == 0) {
          scan.FAt = i;
          return;
        }
        i += length;
      }
      if (i == size)
        break;
      if (i + 1 < size && bytes[i + 1] == '"') {
        i += 2;
      } else if (i + 1 == size && !lineEnds) {
        // A quote at the end of the text closes the field only if no quote follows it.
        scan.FAt = i;
        return;
      } else {
        closeField(i, true, true);
        ++i;
        scan.FState = TScanState::kAfterField;
      }
      break;
    }
  }
  scan.FAt = i;
  if (!lineEnds)
    return;
  if (scan.FState == TScanState::kUnquoted)
    closeField(size, false, true);
  else if (scan.FState == TScanState::kQuoted)
    closeField(size, true, false);
}

bool TLineAssembler::EndsWithTerminatorFrom(TFieldScan scan, std::string_view line) {
  Scan(scan, line, true);
  return scan.FAnyField &&
         IsTerminatorField(line.substr(scan.FLastBegin, scan.FLastEnd - scan.FLastBegin), scan.FLastQuoted, scan.FLastClosed);
}
