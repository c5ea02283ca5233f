#pragma once
#include "framing/Framing.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

/// One connection's reassembly of received text into complete messages. Gives the same
/// messages and keeps the same incomplete line as AssembleMessages for any split of the
/// stream into reads, but keeps the field scan of the carried line between reads, so a
/// read costs time in proportion to its own bytes, never to the text carried before it.
class TLineAssembler {
public:
  enum class TFeedResult { kDone, kStopped, kOverflow };

  /// Splits one read's text into lines, the carried line in front of its first line, and
  /// calls onMessage(line) for each complete one, in order; blank lines are skipped and the
  /// last incomplete line is carried to the next read. onMessage returning false stops the
  /// walk (the rest of the text is neither dispatched nor carried: kStopped). When the
  /// carried line ends up longer than maxCarried bytes it is dropped: kOverflow.
  /// onMessage may throw: the rest of the text is then abandoned and the carried line is
  /// what the lines before the failing one left. The line handed to onMessage lives until
  /// it returns.
  template <class TOnMessage>
  TFeedResult Feed(std::string_view text, std::size_t maxCarried, TOnMessage&& onMessage);

  /// The incomplete line carried to the next read.
  std::string_view Carried() const { return FText; }
  bool Empty() const { return FText.empty(); }
  /// Memory its buffer takes, 0 when it carries nothing.
  std::size_t HeldBytes() const { return FText.empty() ? 0 : FText.capacity(); }
  /// Drops the carried line and its buffer.
  void Clear();

private:
  enum class TScanState : unsigned char { kLeadingBlanks, kFieldStart, kUnquoted, kQuoted, kAfterField, kAfterComma };

  /// Where the field scan of the carried line stands; everything before FAt is settled
  /// whatever bytes follow.
  struct TFieldScan {
    std::size_t FAt = 0;
    TScanState FState = TScanState::kLeadingBlanks;
    /// Where the open field's raw text begins (after the quote of a quoted field).
    std::size_t FFieldBegin = 0;
    /// The last field closed so far.
    bool FAnyField = false;
    bool FLastQuoted = false;
    bool FLastClosed = true;
    std::size_t FLastBegin = 0;
    std::size_t FLastEnd = 0;
  };

  /// Appends the start of a read to the carried line; true when the line is now complete.
  bool Extend(std::string_view more);
  /// Makes line the carried line.
  void Carry(std::string_view line);
  /// Hands over the carried line and carries nothing from then on.
  std::string TakeText();

  /// Scans line from scan.FAt. Unless lineEnds, stops before a byte whose meaning depends
  /// on the next one (a lead byte, or a quote in a quoted field, at the end of the text).
  static void Scan(TFieldScan& scan, std::string_view line, bool lineEnds);
  /// True when line, ending here, has the terminator as its last field.
  static bool EndsWithTerminatorFrom(TFieldScan scan, std::string_view line);

  std::string FText;
  TFieldScan FScan;
};

// ---- templates ----

template <class TOnMessage>
TLineAssembler::TFeedResult TLineAssembler::Feed(std::string_view text, std::size_t maxCarried, TOnMessage&& onMessage) {
  bool firstLine = true;
  const bool finished = ForEachLine(text, [&](std::string_view line) {
    // The carried line holds no line end, so it joins the read's first line only.
    if (std::exchange(firstLine, false) && !FText.empty()) {
      if (!Extend(line))
        return true;
      // Carries nothing from here on, also when the handler throws.
      const std::string joined = TakeText();
      return onMessage(std::string_view(joined));
    }
    if (EndsWithTerminator(line))
      return onMessage(line);
    if (!IsBlankLine(line))
      Carry(line);
    return true;
  });
  if (FText.size() > maxCarried) {
    Clear();
    return TFeedResult::kOverflow;
  }
  return finished ? TFeedResult::kDone : TFeedResult::kStopped;
}
