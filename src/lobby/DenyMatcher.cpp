#include "lobby/DenyMatcher.h"

#include "lobby/Framing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

/// Eight bytes from offset, big-endian, zero-padded: ordering by such keys agrees with
/// ordering the bytes, so a full comparison is needed only on a tie.
std::uint64_t KeyAt(std::string_view entry, std::size_t offset) {
  unsigned char bytes[8] = {};
  if (offset < entry.size())
    std::memcpy(bytes, entry.data() + offset, std::min<std::size_t>(entry.size() - offset, sizeof bytes));
  std::uint64_t key = 0;
  for (unsigned char byte : bytes)
    key = key << 8 | byte;
  return key;
}

/// The non-empty entries in byte order, ties kept, with what each shares with the one
/// before it. They are copied back to back in that order, so that the level-by-level
/// build below reads them in address order rather than all over the list's text.
class TSortedEntries {
public:
  TSortedEntries(std::string_view text, std::span<const TEntrySpan> entries) {
    auto textOf = [&](const TEntrySpan& span) { return text.substr(span.FBegin, span.FEnd - span.FBegin); };
    FItems.reserve(entries.size());
    std::size_t total = 0;
    for (const TEntrySpan& span : entries) {
      if (span.FEnd == span.FBegin)
        continue;
      const std::string_view entry = textOf(span);
      FItems.push_back({KeyAt(entry, 0), KeyAt(entry, 8), span});
      total += entry.size();
    }
    // Sixteen bytes settle nearly every comparison without reading the entries.
    std::sort(FItems.begin(), FItems.end(), [&](const TItem& a, const TItem& b) {
      if (a.FHead != b.FHead)
        return a.FHead < b.FHead;
      if (a.FNext != b.FNext)
        return a.FNext < b.FNext;
      return textOf(a.FSpan) < textOf(b.FSpan);
    });
    FText.reserve(total);
    FCommon.reserve(FItems.size());
    std::string_view previous;
    for (TItem& item : FItems) {
      const std::string_view entry = textOf(item.FSpan);
      const std::size_t limit = std::min(previous.size(), entry.size());
      const auto common = std::mismatch(previous.begin(), previous.begin() + limit, entry.begin()).first - previous.begin();
      FCommon.push_back(static_cast<std::uint32_t>(common));
      item.FSpan = {static_cast<std::uint32_t>(FText.size()), static_cast<std::uint32_t>(FText.size() + entry.size())};
      FText.append(entry);
      previous = entry;
    }
  }

  std::uint32_t Count() const { return static_cast<std::uint32_t>(FItems.size()); }
  std::size_t Size(std::uint32_t p) const { return FItems[p].FSpan.FEnd - FItems[p].FSpan.FBegin; }
  unsigned char Byte(std::uint32_t p, std::size_t at) const { return static_cast<unsigned char>(FText[FItems[p].FSpan.FBegin + at]); }
  /// How many leading bytes entry p shares with the one before it.
  std::uint32_t Common(std::uint32_t p) const { return FCommon[p]; }

  /// The states of a trie of all the entries, the root included.
  std::size_t TrieSize() const {
    std::size_t nodes = 1;
    for (std::uint32_t p = 0; p < Count(); ++p)
      nodes += Size(p) - Common(p);
    return nodes;
  }

private:
  struct TItem {
    std::uint64_t FHead, FNext;
    TEntrySpan FSpan;
  };

  std::string FText;
  std::vector<TItem> FItems;
  std::vector<std::uint32_t> FCommon;
};

}  // namespace

TDenyMatcher::TDenyMatcher() : TDenyMatcher({}, {}) {}

TDenyMatcher::TDenyMatcher(std::string_view text, std::span<const TEntrySpan> entries) { Build(text, entries); }

void TDenyMatcher::Build(std::string_view text, std::span<const TEntrySpan> entries) {
  std::size_t total = 0;
  for (const TEntrySpan& span : entries)
    total += span.FEnd - span.FBegin;
  if (total > kMaxBytes || entries.size() > kMaxBytes)
    throw std::length_error("Deny list too large");

  const TSortedEntries sorted(text, entries);
  const std::uint32_t count = sorted.Count();
  // Branches below denying states are left out, so this is an upper bound.
  const std::size_t bound = sorted.TrieSize();
  FNodes.reserve(bound + 1);
  FLabels.reserve(bound);

  for (unsigned byte = 0; byte < 256; ++byte)
    FRootNext[byte] = IsShiftJisLead(static_cast<unsigned char>(byte)) ? kRootSecond : kRoot;
  FNodes.push_back({0, 0});
  FLabels.push_back(0);
  // The same marks as kOutBit, small enough to stay in cache while fallbacks are found.
  std::vector<bool> out(bound, false);
  auto isOut = [&](std::uint32_t state) { return state != kRootSecond && out[state]; };

  // Level by level: a node at depth d stands for the run of sorted entries that share its
  // d bytes, and its children split that run where byte d changes. Breadth-first
  // numbering keeps each node's children together and puts every fallback, which is
  // shallower, in place before it is needed.
  std::uint32_t levelBegin = 0;
  for (std::uint32_t depth = 0; levelBegin < FLabels.size(); ++depth) {
    const auto levelEnd = static_cast<std::uint32_t>(FLabels.size());
    for (std::uint32_t node = levelBegin; node < levelEnd; ++node) {
      std::uint32_t p = FNodes[node].FFirstChild;
      FNodes[node].FFirstChild = static_cast<std::uint32_t>(FLabels.size());
      // Whatever lies below a denying state is reached only through it, and the walk
      // stops there; a whole entry ends its own branch the same way. Below a node that
      // denies nothing, every entry is longer than the node's bytes.
      if (isOut(node) || p == count)
        continue;
      for (;;) {
        std::uint32_t q = p + 1;
        while (q < count && sorted.Common(q) > depth)
          ++q;
        const unsigned char byte = sorted.Byte(p, depth);
        const auto child = static_cast<std::uint32_t>(FLabels.size());
        std::uint32_t fail;
        if (node == kRoot) {
          fail = IsShiftJisLead(byte) ? kRootSecond : kRoot;
          FRootNext[byte] = child;
        } else {
          fail = Next(FailOf(node), byte);
        }
        // Entries equal to the child's bytes sort first among those below it.
        out[child] = sorted.Size(p) == depth + 1 || isOut(fail);
        FNodes.push_back({p, fail | (out[child] ? kOutBit : 0)});
        FLabels.push_back(byte);
        // The run goes on while the next entry shares this node's bytes.
        if (q == count || sorted.Common(q) < depth)
          break;
        p = q;
      }
    }
    levelBegin = levelEnd;
  }
  FNodes.push_back({static_cast<std::uint32_t>(FLabels.size()), 0});
  if (FLabels.size() < bound - bound / 8) {
    FNodes.shrink_to_fit();
    FLabels.shrink_to_fit();
  }
}

std::uint32_t TDenyMatcher::Next(std::uint32_t state, unsigned char byte) const {
  for (;;) {
    if (state == kRoot)
      return FRootNext[byte];
    // A second byte begins no entry; the byte after it begins a character.
    if (state == kRootSecond)
      return kRoot;
    const std::uint32_t first = FNodes[state].FFirstChild;
    const std::uint32_t end = FNodes[state + 1].FFirstChild;
    if (const void* hit = std::memchr(FLabels.data() + first, byte, end - first))
      return first + static_cast<std::uint32_t>(static_cast<const unsigned char*>(hit) - (FLabels.data() + first));
    state = FailOf(state);
  }
}

bool TDenyMatcher::Denies(std::string_view accessLine) const {
  std::uint32_t state = kRoot;
  for (char byte : accessLine) {
    state = Next(state, static_cast<unsigned char>(byte));
    if (IsOut(state))
      return true;
  }
  return false;
}

std::size_t TDenyMatcher::MemoryBytes() const {
  return sizeof *this + FNodes.capacity() * sizeof(TNode) + FLabels.capacity() * sizeof(unsigned char);
}
