#include "lobby/DenyMatcher.h"

#include "lobby/Framing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

/// The first eight bytes, big-endian, zero-padded: ordering by it agrees with ordering
/// the bytes, so a full comparison is needed only on a tie.
std::uint64_t PrefixKey(std::string_view entry) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, entry.data(), std::min<std::size_t>(entry.size(), sizeof bytes));
  std::uint64_t key = 0;
  for (unsigned char byte : bytes)
    key = key << 8 | byte;
  return key;
}

/// The non-empty entries in byte order, ties kept.
std::vector<std::string_view> SortedEntries(std::span<const std::string_view> entries) {
  struct TItem {
    std::uint64_t FKey;
    std::uint32_t FIndex;
  };
  std::vector<TItem> items;
  items.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].empty())
      items.push_back({PrefixKey(entries[i]), static_cast<std::uint32_t>(i)});
  std::sort(items.begin(), items.end(), [&](const TItem& a, const TItem& b) {
    if (a.FKey != b.FKey)
      return a.FKey < b.FKey;
    return entries[a.FIndex] < entries[b.FIndex];
  });
  std::vector<std::string_view> sorted;
  sorted.reserve(items.size());
  for (const TItem& item : items)
    sorted.push_back(entries[item.FIndex]);
  return sorted;
}

/// For each sorted entry, how many leading bytes it shares with the one before it.
std::vector<std::uint32_t> CommonPrefixes(const std::vector<std::string_view>& sorted) {
  std::vector<std::uint32_t> common(sorted.size(), 0);
  for (std::size_t p = 1; p < sorted.size(); ++p) {
    const std::string_view a = sorted[p - 1], b = sorted[p];
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t n = 0;
    while (n < limit && a[n] == b[n])
      ++n;
    common[p] = static_cast<std::uint32_t>(n);
  }
  return common;
}

}  // namespace

TDenyMatcher::TDenyMatcher() : TDenyMatcher(std::span<const std::string_view>()) {}

TDenyMatcher::TDenyMatcher(std::span<const std::string_view> entries) { Build(entries); }

void TDenyMatcher::Build(std::span<const std::string_view> entries) {
  std::size_t total = 0;
  for (std::string_view entry : entries)
    total += entry.size();
  if (total > kMaxBytes || entries.size() > kMaxBytes)
    throw std::length_error("Deny list too large");

  const std::vector<std::string_view> sorted = SortedEntries(entries);
  const std::vector<std::uint32_t> common = CommonPrefixes(sorted);

  for (unsigned byte = 0; byte < 256; ++byte)
    FRootNext[byte] = IsShiftJisLead(static_cast<unsigned char>(byte)) ? kRootSecond : kRoot;
  FNodes.push_back({0, 0});
  FLabels.push_back(0);

  // Level by level: a node at depth d stands for the sorted entries [lo, hi) that share
  // its d bytes; its children split that range where byte d changes. Breadth-first
  // numbering keeps each node's children together and puts every fallback, which is
  // shallower, in place before it is needed.
  using TRange = std::pair<std::uint32_t, std::uint32_t>;
  std::vector<TRange> level{{0, static_cast<std::uint32_t>(sorted.size())}};
  std::vector<TRange> nextLevel;
  std::uint32_t levelBegin = 0;
  for (std::size_t depth = 0; levelBegin < FLabels.size(); ++depth) {
    const auto levelEnd = static_cast<std::uint32_t>(FLabels.size());
    nextLevel.clear();
    for (std::uint32_t node = levelBegin; node < levelEnd; ++node) {
      FNodes[node].FFirstChild = static_cast<std::uint32_t>(FLabels.size());
      // Whatever lies below a denying state is reached only through it, and the walk
      // stops there; a whole entry ends its own branch the same way.
      if (IsOut(node))
        continue;
      const auto [lo, hi] = level[node - levelBegin];
      for (std::uint32_t p = lo; p < hi;) {
        std::uint32_t q = p + 1;
        while (q < hi && common[q] > depth)
          ++q;
        const auto byte = static_cast<unsigned char>(sorted[p][depth]);
        const auto child = static_cast<std::uint32_t>(FLabels.size());
        std::uint32_t fail;
        if (node == kRoot) {
          fail = IsShiftJisLead(byte) ? kRootSecond : kRoot;
          FRootNext[byte] = child;
        } else {
          fail = Next(FailOf(node), byte);
        }
        // Entries equal to this node's bytes sort first in its range.
        const bool whole = sorted[p].size() == depth + 1;
        FNodes.push_back({0, fail | (whole || IsOut(fail) ? kOutBit : 0)});
        FLabels.push_back(byte);
        nextLevel.push_back({p, q});
        p = q;
      }
    }
    level.swap(nextLevel);
    levelBegin = levelEnd;
  }
  FNodes.push_back({static_cast<std::uint32_t>(FLabels.size()), 0});
  FNodes.shrink_to_fit();
  FLabels.shrink_to_fit();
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
