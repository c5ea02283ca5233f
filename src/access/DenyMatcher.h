#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

/// Where an entry lies in a text: bytes FBegin up to, not including, FEnd.
struct TEntrySpan {
  std::uint32_t FBegin;
  std::uint32_t FEnd;
};

/// An automaton over the bytes of deny entries that tells, in one pass over an access
/// line, whether any entry occurs in it (same rule as DenyEntryOccurs: unchanged bytes,
/// beginning on a character of the line, an empty entry never). The pass costs a few
/// steps per byte of the line however many entries there are.
///
/// It is an Aho-Corasick automaton whose fallback from a state goes only to suffixes
/// that begin on a character boundary of the state's own bytes. From a character start
/// of the line, the line's Shift-JIS pairing over the next bytes is fixed by those bytes
/// alone, so a state's bytes are paired just as the line's are, and a suffix that begins
/// on one of their characters begins on one of the line's.
///
/// Most states lie on the unshared ends of entries, where there is one way on. Those
/// "tail" states are stored one after another with a byte and a fallback each; only the
/// shared "branch" states have a list of ways on.
class TDenyMatcher {
public:
  /// The largest total of entry bytes; state numbers stay below 2^30.
  static constexpr std::size_t kMaxBytes = 0x3FFF'0000;

  /// A matcher that denies nothing.
  TDenyMatcher();

  /// Builds the automaton over the entries, which lie in text and may repeat, overlap,
  /// be empty or hold any bytes. Throws std::length_error past kMaxBytes.
  TDenyMatcher(std::string_view text, std::span<const TEntrySpan> entries);

  /// True when some entry occurs in the access line.
  bool Denies(std::string_view accessLine) const;

  /// States of the automaton, the root included.
  std::size_t StateCount() const { return FBranches.size() - 1 + FTailBytes.size(); }

  /// Bytes held by the automaton's tables.
  std::size_t MemoryBytes() const;

private:
  struct TBranch {
    /// Its ways on are the edges from FFirstEdge to the next branch's FFirstEdge, bytes
    /// ascending. While the branch waits for its turn in the build: the first sorted
    /// entry below it.
    std::uint32_t FFirstEdge;
    /// The fallback state, with kOutBit when the line is denied here.
    std::uint32_t FFail;
  };

  static constexpr std::uint32_t kRoot = 0;
  /// The root when the next byte of the line is the second byte of a character: no
  /// entry begins there. A branch number never given out.
  static constexpr std::uint32_t kRootSecond = 0x3FFF'FFFF;
  /// Marks a state number as a tail state's; without it, a branch's.
  static constexpr std::uint32_t kTailBit = 0x4000'0000;
  /// Marks, in a fallback, a state where the line is denied: the state or a fallback of
  /// it is a whole entry.
  static constexpr std::uint32_t kOutBit = 0x8000'0000;

  void Build(std::string_view text, std::span<const TEntrySpan> entries);
  std::uint32_t FailField(std::uint32_t state) const {
    return state & kTailBit ? FTailFails[state & ~kTailBit] : FBranches[state].FFail;
  }
  bool IsOut(std::uint32_t state) const { return state != kRootSecond && (FailField(state) & kOutBit) != 0; }
  std::uint32_t Next(std::uint32_t state, unsigned char byte) const;

  /// Branch states in breadth-first order, the root first, with one more at the end
  /// that only closes the last one's edges.
  std::vector<TBranch> FBranches;
  /// The edges of the branches: the byte and the state it leads to.
  std::vector<unsigned char> FEdgeBytes;
  std::vector<std::uint32_t> FEdgeTargets;
  /// Tail states: each entry's unshared end is a run of them, one per byte, each with the
  /// byte that leads into it and its fallback (kOutBit included). From a state that
  /// denies nothing, the one way on is the next in its run.
  std::vector<unsigned char> FTailBytes;
  std::vector<std::uint32_t> FTailFails;
  /// The root's step for each byte: its child, or where the root goes without one.
  std::array<std::uint32_t, 256> FRootNext;
};
