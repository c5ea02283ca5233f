/*
 * Holds the entries end to end in one string with their end offsets, and builds the matcher from
 * them once all are in. DenyEntryOccurs and IsDenied work without that matcher, searching the
 * line's bytes and accepting a hit only where a character begins.
 */
#include "lobby/DenyList.h"

#include "lobby/Framing.h"

#include <bitset>
#include <stdexcept>

namespace {

/// Marks the positions of the line where a character begins.
std::vector<bool> CharacterStarts(std::string_view line) {
  std::vector<bool> starts(line.size(), false);
  for (std::size_t i = 0; i < line.size();) {
    starts[i] = true;
    // A lead byte that ends the line has no second byte and counts as a character by itself.
    i += IsShiftJisLead(static_cast<unsigned char>(line[i])) && i + 1 < line.size() ? 2 : 1;
  }
  return starts;
}

// The entry must not be empty: an empty one is found at position 0 even in an empty line, where
// starts has no element. Both callers rule that out. The search resumes one byte after a rejected
// hit, since a valid one may overlap it.
bool OccursAtStart(std::string_view line, const std::vector<bool>& starts, std::string_view entry) {
  for (std::size_t at = line.find(entry); at != std::string_view::npos; at = line.find(entry, at + 1))
    if (starts[at])
      return true;
  return false;
}

}  // namespace

TDenyList::TDenyList(const std::vector<std::string>& entries) {
  std::size_t total = 0;
  for (const std::string& entry : entries)
    total += entry.size();
  if (total > TDenyMatcher::kMaxBytes)
    throw std::length_error("Deny list too large");
  FText.reserve(total);
  FEnds.reserve(entries.size());
  for (const std::string& entry : entries)
    Append(entry);
  BuildMatcher();
}

TDenyList TDenyList::FromText(std::string_view text) {
  TDenyList list;
  // The entries never hold more bytes than the text.
  if (text.size() > TDenyMatcher::kMaxBytes)
    throw std::length_error("Deny list too large");
  list.FText.reserve(text.size());
  ForEachLine(text, [&](std::string_view line) {
    list.Append(line);
    return true;
  });
  list.FText.shrink_to_fit();
  list.BuildMatcher();
  return list;
}

std::string_view TDenyList::Entry(std::size_t index) const {
  // Entries "ab" and "cde" give the text "abcde" and the ends 2 and 5, so entry 1 begins at 2 and
  // is 3 bytes long.
  const std::size_t begin = index == 0 ? 0 : FEnds[index - 1];
  return std::string_view(FText).substr(begin, FEnds[index] - begin);
}

std::vector<std::string> TDenyList::Entries() const {
  std::vector<std::string> entries;
  entries.reserve(Size());
  for (std::size_t i = 0; i < Size(); ++i)
    entries.emplace_back(Entry(i));
  return entries;
}

std::size_t TDenyList::MemoryBytes() const {
  return sizeof *this - sizeof FMatcher + FText.capacity() + FEnds.capacity() * sizeof(std::uint32_t) + FMatcher.MemoryBytes();
}

void TDenyList::Append(std::string_view entry) {
  FText.append(entry);
  // An empty entry repeats the previous end, so it keeps its index.
  FEnds.push_back(static_cast<std::uint32_t>(FText.size()));
}

void TDenyList::BuildMatcher() {
  std::vector<std::string_view> views;
  views.reserve(Size());
  // The views point into FText, so this runs after the last Append, which could move the bytes.
  for (std::size_t i = 0; i < Size(); ++i)
    views.push_back(Entry(i));
  FMatcher = TDenyMatcher(views);
}

bool DenyEntryOccurs(std::string_view line, std::string_view entry) {
  if (entry.empty())
    return false;
  return OccursAtStart(line, CharacterStarts(line), entry);
}

bool IsDenied(const std::vector<std::string>& denyList, std::string_view accessLine) {
  if (denyList.empty())
    return false;
  // The line is short and the list may be long: read the line once, then let most
  // entries fail on their first byte alone.
  const std::vector<bool> starts = CharacterStarts(accessLine);
  std::bitset<256> present;
  for (char c : accessLine)
    present.set(static_cast<unsigned char>(c));
  for (const std::string& entry : denyList) {
    // An entry whose first byte is nowhere in the line cannot occur, so it is skipped without a
    // search.
    if (entry.empty() || !present.test(static_cast<unsigned char>(entry.front())))
      continue;
    if (OccursAtStart(accessLine, starts, entry))
      return true;
  }
  return false;
}
