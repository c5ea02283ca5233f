/*
 * Holds deny entries as one text plus offset spans into it, and builds the matcher from the two
 * once they are complete. Entries come either from a vector, joined end to end, or from a file's
 * text, which is cut at its first NUL and split into lines. Beside the matcher stand plain
 * searches that scan for an entry directly and accept a hit only where a character begins.
 */
#include "access/DenyList.h"

#include "framing/Framing.h"

#include <algorithm>
#include <bitset>
#include <stdexcept>
#include <utility>

namespace {

/// Marks the positions of the line where a character begins.
std::vector<bool> CharacterStarts(std::string_view line) {
  std::vector<bool> starts(line.size(), false);
  for (std::size_t i = 0; i < line.size();) {
    starts[i] = true;
    // A lead byte takes the next byte with it, so bytes 83 41 42 start characters at 0 and 2, and
    // an entry "A" (41) does not match at 1. A lead byte that ends the line stands alone.
    i += IsShiftJisLead(static_cast<unsigned char>(line[i])) && i + 1 < line.size() ? 2 : 1;
  }
  return starts;
}

bool OccursAtStart(std::string_view line, const std::vector<bool>& starts, std::string_view entry) {
  // Advances one byte, not a whole entry: in 81 83 83 83 the entry 83 83 is found at 1, inside a
  // character, and then at 2, where it counts.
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
  if (total > TDenyMatcher::kMaxBytes || entries.size() > TDenyMatcher::kMaxBytes)
    throw std::length_error("Deny list too large");
  FText.reserve(total);
  FSpans.reserve(entries.size());
  for (const std::string& entry : entries) {
    const auto begin = static_cast<std::uint32_t>(FText.size());
    FText.append(entry);
    FSpans.push_back({begin, static_cast<std::uint32_t>(FText.size())});
  }
  BuildMatcher();
}

TDenyList TDenyList::FromText(std::string text) {
  if (text.size() > TDenyMatcher::kMaxBytes)
    throw std::length_error("Deny list too large");
  TDenyList list;
  list.FText = std::move(text);
  // The text ends at its first NUL; nothing after it is kept.
  list.FNulLine = ::NulLine(list.FText);
  // Cut only after the NUL's line is counted, which needs the NUL still in place.
  if (const std::size_t nul = list.FText.find('\0'); nul != std::string::npos)
    list.FText.resize(nul);
  const std::string_view whole = list.FText;
  list.FSpans.reserve(static_cast<std::size_t>(std::count(whole.begin(), whole.end(), '\n')) + 1);
  ForEachLine(whole, [&](std::string_view line) {
    const auto begin = static_cast<std::uint32_t>(line.data() - whole.data());
    list.FSpans.push_back({begin, begin + static_cast<std::uint32_t>(line.size())});
    return true;
  });
  list.BuildMatcher();
  return list;
}

std::string_view TDenyList::Entry(std::size_t index) const {
  return std::string_view(FText).substr(FSpans[index].FBegin, FSpans[index].FEnd - FSpans[index].FBegin);
}

std::vector<std::string> TDenyList::Entries() const {
  std::vector<std::string> entries;
  entries.reserve(Size());
  for (std::size_t i = 0; i < Size(); ++i)
    entries.emplace_back(Entry(i));
  return entries;
}

std::size_t TDenyList::MemoryBytes() const {
  // The matcher's own count includes its sizeof, so that is taken off here.
  return sizeof *this - sizeof FMatcher + FText.capacity() + FSpans.capacity() * sizeof(TEntrySpan) + FMatcher.MemoryBytes();
}

void TDenyList::BuildMatcher() { FMatcher = TDenyMatcher(FText, FSpans); }

bool DenyEntryOccurs(std::string_view line, std::string_view entry) {
  // Most lines lack the entry: the characters are marked only for those that hold it.
  if (entry.empty() || line.find(entry) == std::string_view::npos)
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
    // An empty entry must be skipped before front(), and would otherwise match at the start of any
    // non-empty line.
    if (entry.empty() || !present.test(static_cast<unsigned char>(entry.front())))
      continue;
    if (OccursAtStart(accessLine, starts, entry))
      return true;
  }
  return false;
}

std::optional<std::size_t> NulLine(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos)
    return std::nullopt;
  std::size_t line = 1;
  for (std::size_t i = 0; i < nul; ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= nul || text[i + 1] != '\n')))
      ++line;
  }
  return line;
}
