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
class TDenyMatcher {
public:
  /// The largest total of entry bytes; node numbers stay below 2^31.
  static constexpr std::size_t kMaxBytes = 0x7FFF'FFF0;

  /// A matcher that denies nothing.
  TDenyMatcher();

  /// Builds the automaton over the entries, which lie in text and may repeat, overlap,
  /// be empty or hold any bytes. Throws std::length_error past kMaxBytes.
  TDenyMatcher(std::string_view text, std::span<const TEntrySpan> entries);

  /// True when some entry occurs in the access line.
  bool Denies(std::string_view accessLine) const;

  /// States of the automaton, the root included.
  std::size_t NodeCount() const { return FLabels.size(); }

  /// Bytes held by the automaton's tables.
  std::size_t MemoryBytes() const;

private:
  struct TNode {
    /// Children of a node are FNodes[FFirstChild .. next node's FFirstChild), labels
    /// ascending. While the node waits for its turn in the build: the first sorted entry
    /// below it.
    std::uint32_t FFirstChild;
    /// The fallback state, with kOutBit set when this state or a fallback of it is a
    /// whole entry: reaching it means the line is denied.
    std::uint32_t FFail;
  };

  static constexpr std::uint32_t kRoot = 0;
  /// The root when the next byte of the line is the second byte of a character: no
  /// entry begins there.
  static constexpr std::uint32_t kRootSecond = 0x7FFF'FFFF;
  static constexpr std::uint32_t kOutBit = 0x8000'0000;

  void Build(std::string_view text, std::span<const TEntrySpan> entries);
  std::uint32_t FailOf(std::uint32_t node) const { return FNodes[node].FFail & ~kOutBit; }
  bool IsOut(std::uint32_t state) const { return state != kRootSecond && (FNodes[state].FFail & kOutBit) != 0; }
  std::uint32_t Next(std::uint32_t state, unsigned char byte) const;

  /// Nodes in breadth-first order, with one more at the end that only closes the last
  /// node's child range.
  std::vector<TNode> FNodes;
  /// The byte on the edge into each node.
  std::vector<unsigned char> FLabels;
  /// The root's step for each byte: its child, or where the root goes without one.
  std::array<std::uint32_t, 256> FRootNext;
};
