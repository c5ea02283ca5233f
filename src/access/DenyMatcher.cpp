#include "access/DenyMatcher.h"

#include "framing/Framing.h"

#include <algorithm>
#include <bit>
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
/// before it. Each carries its first sixteen bytes, so most of what the build reads
/// comes in sorted order rather than from all over the list's text.
class TSortedEntries {
public:
  TSortedEntries(std::string_view text, std::span<const TEntrySpan> entries) : FText(text) {
    FItems.reserve(entries.size());
    for (const TEntrySpan& span : entries) {
      if (span.FEnd == span.FBegin)
        continue;
      const std::string_view entry = Text(span);
      FItems.push_back({KeyAt(entry, 0), KeyAt(entry, 8), span});
    }
    // The keys settle nearly every comparison without reading the entries.
    std::sort(FItems.begin(), FItems.end(), [&](const TItem& a, const TItem& b) {
      if (a.FHead != b.FHead)
        return a.FHead < b.FHead;
      if (a.FNext != b.FNext)
        return a.FNext < b.FNext;
      return Text(a.FSpan) < Text(b.FSpan);
    });
    FCommon.reserve(FItems.size());
    for (std::size_t p = 0; p < FItems.size(); ++p)
      FCommon.push_back(p == 0 ? 0 : CommonPrefix(FItems[p - 1], FItems[p]));
  }

  std::uint32_t Count() const { return static_cast<std::uint32_t>(FItems.size()); }
  std::size_t Size(std::uint32_t p) const { return FItems[p].FSpan.FEnd - FItems[p].FSpan.FBegin; }
  /// Byte at of entry p, which must be that long.
  unsigned char Byte(std::uint32_t p, std::size_t at) const {
    if (at < 16)
      return static_cast<unsigned char>((at < 8 ? FItems[p].FHead : FItems[p].FNext) >> (56 - 8 * (at % 8)));
    return static_cast<unsigned char>(FText[FItems[p].FSpan.FBegin + at]);
  }
  /// Entry p's bytes from at on.
  std::string_view Rest(std::uint32_t p, std::size_t at) const { return Text(FItems[p].FSpan).substr(at); }
  /// How many leading bytes entry p shares with the one before it.
  std::uint32_t Common(std::uint32_t p) const { return FCommon[p]; }

private:
  struct TItem {
    std::uint64_t FHead, FNext;
    TEntrySpan FSpan;
  };

  std::string_view Text(const TEntrySpan& span) const { return FText.substr(span.FBegin, span.FEnd - span.FBegin); }

  std::uint32_t CommonPrefix(const TItem& a, const TItem& b) const {
    const std::string_view x = Text(a.FSpan), y = Text(b.FSpan);
    const std::size_t limit = std::min(x.size(), y.size());
    // The zeros that pad a short entry's keys may meet real zeros; the limit cuts them off.
    std::size_t common;
    if (a.FHead != b.FHead)
      common = static_cast<std::size_t>(std::countl_zero(a.FHead ^ b.FHead)) / 8;
    else if (a.FNext != b.FNext)
      common = 8 + static_cast<std::size_t>(std::countl_zero(a.FNext ^ b.FNext)) / 8;
    else
      for (common = 16; common < limit && x[common] == y[common];)
        ++common;
    return static_cast<std::uint32_t>(std::min(common, limit));
  }

  std::string_view FText;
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

  // The trie's size, from what neighbours in sorted order share: entry p's states past
  // what it shares with either neighbour are its own tail. Branches below denying states
  // are left out, so these are upper bounds.
  std::size_t branchBound = 1, tailBound = 0, tailRuns = 0;
  for (std::uint32_t p = 0; p < count; ++p) {
    const std::size_t shared = std::max(sorted.Common(p), p + 1 < count ? sorted.Common(p + 1) : 0);
    branchBound += shared - sorted.Common(p);
    tailBound += sorted.Size(p) - shared;
    tailRuns += sorted.Size(p) > shared;
  }
  FBranches.reserve(branchBound + 1);
  FEdgeBytes.reserve(branchBound - 1 + tailRuns);
  FEdgeTargets.reserve(branchBound - 1 + tailRuns);
  FTailBytes.reserve(tailBound);
  FTailFails.reserve(tailBound);

  for (unsigned byte = 0; byte < 256; ++byte)
    FRootNext[byte] = IsShiftJisLead(static_cast<unsigned char>(byte)) ? kRootSecond : kRoot;
  // The last branch is a sentinel that closes the edges of the one before it.
  FBranches.push_back({0, 0});
  FBranches.push_back({0, 0});
  // The same marks as kOutBit, small enough to stay in cache while fallbacks are found.
  std::vector<bool> branchOut(branchBound, false), tailOut(tailBound, false);
  auto isOut = [&](std::uint32_t state) {
    return state != kRootSecond && (state & kTailBit ? tailOut[state & ~kTailBit] : branchOut[state]);
  };

  // Level by level, so that every fallback, which is shallower, is complete before it is
  // needed. A branch at depth d stands for the run of sorted entries that share its d
  // bytes, and its children split that run where byte d changes; breadth-first
  // numbering keeps each level's branches together. A tail goes on by one state a level.
  // Each run being built, by its deepest state so far.
  std::vector<std::uint32_t> runs, nextRuns;
  std::uint32_t levelBegin = 0;
  for (std::uint32_t depth = 0; levelBegin < FBranches.size() - 1 || !runs.empty(); ++depth) {
    const auto levelEnd = static_cast<std::uint32_t>(FBranches.size() - 1);
    nextRuns.clear();
    for (std::uint32_t branch = levelBegin; branch < levelEnd; ++branch) {
      std::uint32_t p = FBranches[branch].FFirstEdge;
      FBranches[branch].FFirstEdge = static_cast<std::uint32_t>(FEdgeBytes.size());
      // A denying state ends its branch: what lies below it is reached only through it,
      // and the walk stops there. Below any other, every entry is longer than its bytes
      // (the root of an empty list has none at all).
      if (branchOut[branch] || p == count)
        continue;
      for (;;) {
        std::uint32_t q = p + 1;
        while (q < count && sorted.Common(q) > depth)
          ++q;
        const unsigned char byte = sorted.Byte(p, depth);
        std::uint32_t fail;
        if (branch == kRoot)
          fail = IsShiftJisLead(byte) ? kRootSecond : kRoot;
        else
          fail = Next(FBranches[branch].FFail & ~kOutBit, byte);
        // Entries equal to the child's bytes sort first among those below it.
        const bool out = sorted.Size(p) == depth + 1 || isOut(fail);
        std::uint32_t child;
        if (q - p > 1) {
          child = static_cast<std::uint32_t>(FBranches.size() - 1);
          branchOut[child] = out;
          FBranches.back() = {p, fail | (out ? kOutBit : 0)};
          FBranches.push_back({0, 0});
        } else {
          // The only entry below: the rest of its bytes become a run of tail states.
          const std::string_view rest = sorted.Rest(p, depth);
          const auto first = static_cast<std::uint32_t>(FTailBytes.size());
          FTailBytes.insert(FTailBytes.end(), rest.begin(), rest.end());
          FTailFails.resize(FTailBytes.size());
          // A run ends where its entry does, or sooner at a denying state.
          tailOut[FTailBytes.size() - 1] = true;
          tailOut[first] = out || tailOut[first];
          FTailFails[first] = fail | (tailOut[first] ? kOutBit : 0);
          if (!tailOut[first])
            nextRuns.push_back(first);
          child = first | kTailBit;
        }
        if (branch == kRoot)
          FRootNext[byte] = child;
        FEdgeBytes.push_back(byte);
        FEdgeTargets.push_back(child);
        FBranches.back().FFirstEdge = static_cast<std::uint32_t>(FEdgeBytes.size());
        // The run goes on while the next entry shares this branch's bytes.
        if (q == count || sorted.Common(q) < depth)
          break;
        p = q;
      }
    }
    // Tails after branches: a fallback can lead through any branch up to this depth.
    for (const std::uint32_t deepest : runs) {
      const std::uint32_t tail = deepest + 1;
      const std::uint32_t fail = Next(FTailFails[deepest] & ~kOutBit, FTailBytes[tail]);
      tailOut[tail] = tailOut[tail] || isOut(fail);
      FTailFails[tail] = fail | (tailOut[tail] ? kOutBit : 0);
      if (!tailOut[tail])
        nextRuns.push_back(tail);
    }
    runs.swap(nextRuns);
    levelBegin = levelEnd;
  }
}

std::uint32_t TDenyMatcher::Next(std::uint32_t state, unsigned char byte) const {
  for (;;) {
    if (state & kTailBit) {
      // Only states that deny nothing are ever left, and each has a next in its run.
      const std::uint32_t tail = state & ~kTailBit;
      if (FTailBytes[tail + 1] == byte)
        return (tail + 1) | kTailBit;
      state = FTailFails[tail] & ~kOutBit;
      continue;
    }
    if (state == kRoot)
      return FRootNext[byte];
    // A second byte begins no entry; the byte after it begins a character.
    if (state == kRootSecond)
      return kRoot;
    const std::uint32_t first = FBranches[state].FFirstEdge;
    const std::uint32_t end = FBranches[state + 1].FFirstEdge;
    if (const void* hit = std::memchr(FEdgeBytes.data() + first, byte, end - first))
      return FEdgeTargets[static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - FEdgeBytes.data())];
    state = FBranches[state].FFail & ~kOutBit;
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
  return sizeof *this + FBranches.capacity() * sizeof(TBranch) + FEdgeBytes.capacity() +
         FEdgeTargets.capacity() * sizeof(std::uint32_t) + FTailBytes.capacity() + FTailFails.capacity() * sizeof(std::uint32_t);
}
