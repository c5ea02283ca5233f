#pragma once
#include "access/DenyMatcher.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The deny list: its entries in file order and a matcher built from them when the list
/// is loaded, so a login's test costs the same for ten entries or two million.
class TDenyList {
public:
  /// An empty list, which denies nothing.
  TDenyList() = default;

  /// A list of these entries, in this order. Throws std::length_error when too large.
  explicit TDenyList(const std::vector<std::string>& entries);

  /// A list read from a file's text, one entry per line (lines as SplitLines gives them).
  /// The list keeps the text and its entries point into it. Throws std::length_error
  /// when too large.
  static TDenyList FromText(std::string text);

  /// True when some entry occurs in the access line (see DenyEntryOccurs).
  bool Denies(std::string_view accessLine) const { return FMatcher.Denies(accessLine); }

  /// The number of entries, empty and repeated ones included.
  std::size_t Size() const { return FSpans.size(); }

  /// The entry at index, counted in file order from 0.
  std::string_view Entry(std::size_t index) const;

  /// A copy of every entry, in file order.
  std::vector<std::string> Entries() const;

  /// Bytes held by the entries and the matcher.
  std::size_t MemoryBytes() const;

  /// The matcher's states, for sizing.
  std::size_t MatcherStateCount() const { return FMatcher.StateCount(); }

  /// The line on which the file's text held a NUL byte, where the list ended (FromText);
  /// none when it held none.
  std::optional<std::size_t> NulLine() const { return FNulLine; }

private:
  void BuildMatcher();

  /// The text the entries lie in, in file order.
  std::string FText;
  std::vector<TEntrySpan> FSpans;
  TDenyMatcher FMatcher;
  std::optional<std::size_t> FNulLine;
};

/// The line, counted from 1, on which the text's first NUL byte stands (lines as the deny
/// list splits them); none without a NUL. Everything from there on is no part of the list.
std::optional<std::size_t> NulLine(std::string_view text);

/// True when entry stands, byte for byte, somewhere in line, beginning on a character of
/// its own: never on the second byte of a Shift-JIS double-byte character of the line.
/// An empty entry never occurs. The plain rule, kept as the reference for the matcher.
bool DenyEntryOccurs(std::string_view line, std::string_view entry);

/// True when some entry of the deny list occurs in the access line, tested one entry at
/// a time: the cost grows with the list.
bool IsDenied(const std::vector<std::string>& denyList, std::string_view accessLine);
