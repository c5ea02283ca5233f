#include "lobby/DenyList.h"

#include "lobby/Framing.h"

#include <bitset>

namespace {

/// Marks the positions of the line where a character begins.
std::vector<bool> CharacterStarts(std::string_view line) {
  std::vector<bool> starts(line.size(), false);
  for (std::size_t i = 0; i < line.size();) {
    starts[i] = true;
    i += IsShiftJisLead(static_cast<unsigned char>(line[i])) && i + 1 < line.size() ? 2 : 1;
  }
  return starts;
}

bool OccursAtStart(std::string_view line, const std::vector<bool>& starts, std::string_view entry) {
  for (std::size_t at = line.find(entry); at != std::string_view::npos; at = line.find(entry, at + 1))
    if (starts[at])
      return true;
  return false;
}

}  // namespace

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
    if (entry.empty() || !present.test(static_cast<unsigned char>(entry.front())))
      continue;
    if (OccursAtStart(accessLine, starts, entry))
      return true;
  }
  return false;
}
