/*
 * Checks that TLineAssembler, which keeps its carried line inside itself, gives the same messages,
 * carry, stops and exceptions as AssembleMessages, which serves as the reference. CompareReads
 * feeds both the same reads in the same order and compares a TReadResult after each one, so a
 * difference shows at the read that caused it. Hand-picked splits also state the expected outcome,
 * while random streams look for splits nobody listed. The size bound and the held memory belong to
 * the assembler alone and are tested without the reference.
 */
#include "framing/Framing.h"
#include "framing/LineAssembler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::literals;

// The largest size_t: no carried line can be longer, so Feed has no reason to report an overflow.
constexpr std::size_t kNoBound = static_cast<std::size_t>(-1);

/// What one read gave: the messages in order, whether the walk ran to its end, what was
/// carried afterwards, and whether a handler threw.
struct TReadResult {
  std::vector<std::string> Messages;
  // Stays true when a handler throws, because the exception skips the assignment. Both feed
  // functions behave alike in this, so the comparison still holds.
  bool Finished = true;
  std::string Carried;
  bool Threw = false;

  bool operator==(const TReadResult&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TReadResult& result) {
  out << "{finished " << result.Finished << ", threw " << result.Threw << ", carried \"" << result.Carried << "\", messages";
  for (const auto& message : result.Messages)
    out << " \"" << message << "\"";
  return out << "}";
}

/// A handler that stops the walk at message stopAt and throws at message throwAt (counted
/// over the whole stream from 0; -1 for never).
struct THandler {
  int StopAt = -1;
  int ThrowAt = -1;
  // Runs on across reads, so one handler object must serve the whole stream.
  int Seen = 0;

  bool operator()(TReadResult& result, std::string_view line) {
    // Recorded before the throw or stop is decided, so the message that ends a walk is in the
    // result too. With StopAt 1, message 0 returns true, message 1 returns false, and both are
    // listed.
    result.Messages.emplace_back(line);
    const int index = Seen++;
    if (index == ThrowAt)
      throw std::runtime_error("handler failed");
    return index != StopAt;
  }
};

TReadResult FeedReference(std::string& carry, std::string_view text, THandler& handler) {
  TReadResult result;
  try {
    result.Finished = AssembleMessages(carry, text, [&](std::string_view line) { return handler(result, line); });
  } catch (const std::runtime_error&) {
    result.Threw = true;
  }
  // Read after the catch, so what an interrupted walk left behind is compared as well.
  result.Carried = carry;
  return result;
}

TReadResult FeedAssembler(TLineAssembler& assembler, std::string_view text, THandler& handler) {
  TReadResult result;
  try {
    auto fed = assembler.Feed(text, kNoBound, [&](std::string_view line) { return handler(result, line); });
    EXPECT_NE(fed, TLineAssembler::TFeedResult::kOverflow);
    // A stopped walk gives false here, matching the false that AssembleMessages returns.
    result.Finished = fed == TLineAssembler::TFeedResult::kDone;
  } catch (const std::runtime_error&) {
    result.Threw = true;
  }
  result.Carried = assembler.Carried();
  return result;
}

/// Feeds the reads to the assembler and to the reference, read by read, and expects the
/// same from both; returns all messages and the final carry.
TReadResult CompareReads(const std::vector<std::string>& reads, int stopAt = -1, int throwAt = -1) {
  std::string carry;
  TLineAssembler assembler;
  // Each side needs its own handler: a shared one would count every message twice and stop or
  // throw at different places.
  THandler referenceHandler{stopAt, throwAt}, assemblerHandler{stopAt, throwAt};
  TReadResult all;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    TReadResult expected = FeedReference(carry, reads[i], referenceHandler);
    TReadResult actual = FeedAssembler(assembler, reads[i], assemblerHandler);
    EXPECT_EQ(actual, expected);
    // After a mismatch the two sides carry different text, so later reads would only repeat the
    // first error.
    if (actual != expected)
      break;
    all.Messages.insert(all.Messages.end(), actual.Messages.begin(), actual.Messages.end());
    all.Carried = actual.Carried;
  }
  return all;
}

TEST(LineAssembler, HandPickedSplitsMatchTheReference) {
  // One row traced: the first read leaves an open quoted field, which counts as </EN after losing
  // its last byte, so the line is carried. The second read adds > and a quote, the field closes as
  // </END>, and the message goes. The third read then starts a new line with a quote, which
  // swallows the comma and the terminator, and is carried.
  const struct {
    std::vector<std::string> Reads;
    std::vector<std::string> Messages;
    std::string Carried;
    const char* Why;
  } cases[] = {
      {{"A,Chat,hel", "lo,</END>\r\n"}, {"A,Chat,hello,</END>"}, "", "inside a field"},
      {{"A,Chat,x,</E", "ND>\r\n"}, {"A,Chat,x,</END>"}, "", "inside the terminator"},
      {{"A,Chat,x,</END>", "\r\n"}, {"A,Chat,x,</END>"}, "", "a complete message goes before its line end"},
      {{"A,Chat,x,</END>\r", "\nB,Chat,y,</END>\r\n"}, {"A,Chat,x,</END>", "B,Chat,y,</END>"}, "", "between CR and LF"},
      {{"half\r", "\nB,</END>"}, {"B,</END>"}, "half", "an LF after a carried line ends it again"},
      // A line is scanned first when a read extends it, so these split it twice.
      {{"A,Chat,", "\x82", ",</END>\r\n"}, {}, "A,Chat,\x82,</END>", "a lead byte at a read's end swallows the comma"},
      {{"A,", "\x82", "\x82", ",</END>"}, {"A,\x82\x82,</END>"}, "", "lead bytes pair across reads"},
      {{"A,", "\x82\x82\x82", " </END>"}, {}, "A,\x82\x82\x82 </END>", "an odd run of lead bytes hides the blank"},
      {{"A,Chat,\"x, y", " z\",</END>\r\n"}, {"A,Chat,\"x, y z\",</END>"}, "", "a quote opens in one read, closes in another"},
      {{"A,\"</END>", "\"\"\r\n"}, {"A,\"</END>\"\""}, "", "a quote pair read later leaves the field open"},
      {{"A,\"</END", ">\"", "\",</END>"}, {"A,\"</END>\""}, "\",</END>", "a quote at a read's end closes the field"},
      {{"A,\"x\"", "\"y\",</END>"}, {"A,\"x\"\"y\",</END>"}, "", "a closing quote turns into a pair"},
      {{"A,\"x", "\"", "\"</END>\""}, {}, "A,\"x\"\"</END>\"", "a quote at a read's end waits for the next byte"},
      {{"\"A,B", "\",</END>,", "x"}, {"\"A,B\",</END>,"}, "x", "terminator, one comma, then a new field"},
      {{"A,Chat,x", "y,</END>\0B,</END>\r\n"s}, {"A,Chat,xy,</END>"}, "", "a NUL in a later read ends the text"},
      {{"A,Chat,x", "\0,</END>\r\n"s}, {}, "A,Chat,x", "a NUL first keeps the carried line"},
      {{"A,x", "\r\n  \t\r\n\r\n"}, {}, "A,x", "blank lines do not replace the carried line"},
      {{"old", "\r\nB,</END>\r\nnew"}, {"B,</END>"}, "new", "a later incomplete line replaces the carried one"},
      {{"old", "\r\nB,</END>\r\n", "C,</END>"}, {"B,</END>", "oldC,</END>"}, "", "a carried line joins the next read directly"},
      {{"a", "", " b", ",", "</END>"}, {"a b,</END>"}, "", "empty reads change nothing"},
      {{"  ", "A,</END>"}, {"A,</END>"}, "", "a blank read carries nothing"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    TReadResult all = CompareReads(row.Reads);
    // CompareReads has shown that both sides agree; the literal values catch the case where both
    // agree on something wrong.
    EXPECT_EQ(all.Messages, row.Messages);
    EXPECT_EQ(all.Carried, row.Carried);
  }
}

TEST(LineAssembler, StopAndHandlerErrorKeepWhatEarlierLinesLeft) {
  // In the first row A,</END> is message 0, half becomes the carry, and B,</END> is message 1,
  // where the walk stops. The text rest is not reached, so half remains. In the last two rows the
  // joined line itself is the message that ends the walk, and it is gone from the carry even
  // though its handler threw or stopped.
  const struct {
    std::vector<std::string> Reads;
    int StopAt;
    int ThrowAt;
    std::string Carried;
    const char* Why;
  } cases[] = {
      {{"A,", "</END>\r\nhalf\r\nB,</END>\r\nrest"}, 1, -1, "half", "stopped at a later line"},
      {{"A,", "</END>\r\nhalf\r\nB,</END>\r\nrest"}, -1, 1, "half", "a later line's handler threw"},
      {{"A,", "</END>\r\nhalf"}, -1, 0, "", "the carried line's handler threw"},
      {{"A,", "</END>\r\nhalf"}, 0, -1, "", "stopped at the carried line"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(CompareReads(row.Reads, row.StopAt, row.ThrowAt).Carried, row.Carried);
  }
}

/// Text made of the bytes that matter to the framing, terminators among them.
std::string RandomStream(std::mt19937& random, std::size_t length) {
  // The sv suffix keeps the length of the NUL piece at one; as a plain C string it would be empty.
  static const std::string_view kPieces[] = {"a", "b", ",", " ", "\t", "\"", "\"\"", "\r", "\n", "\r\n", "\x82", "\xe0",
                                             "\x9f", "\xfc", "\x82\xa0", "</END>", ",</END>", ",</END>\r\n", "\"</END>\"",
                                             "</END>\"\"", "\0"sv, "A,Chat,", "\x81,"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string text;
  // The last piece may run past the length by up to 8 bytes, as the longest piece has 9. A length
  // of 0 gives an empty text.
  while (text.size() < length) {
    std::string_view piece = kPieces[pick(random)];
    // NUL drops the rest of its read: keep it rare so later lines still get through.
    if (piece == "\0"sv && random() % 8 != 0)
      continue;
    text.append(piece);
  }
  return text;
}

std::vector<std::string> RandomSplit(std::mt19937& random, const std::string& text) {
  std::vector<std::string> reads;
  // The reads joined together give the text again: a length of 0 adds an empty read and stays in
  // place, and substr cuts the last read at the end. Empty text gives no reads.
  for (std::size_t at = 0; at < text.size();) {
    // Mostly short reads, so that boundaries land everywhere; now and then an empty one.
    std::size_t length = random() % 4 == 0 ? random() % 40 : random() % 4;
    reads.push_back(text.substr(at, length));
    at += length;
  }
  return reads;
}

TEST(LineAssembler, RandomSplitsMatchTheReference) {
  for (unsigned seed : {1u, 2u, 3u, 20240601u}) {
    // Fixed seeds let a failing round be repeated with the same standard library. The four seeds
    // make 6000 rounds, and the trace names the seed and round.
    std::mt19937 random(seed);
    for (int round = 0; round < 1500; ++round) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
      const std::string text = RandomStream(random, random() % 160);
      const auto reads = RandomSplit(random, text);
      // Most rounds run to the end; some stop or throw at a message.
      const int stopAt = round % 5 == 1 ? static_cast<int>(random() % 4) : -1;
      // A throw and a stop fall in different rounds. Index 3 may lie beyond the messages a short
      // text holds, and such a round simply runs through.
      const int throwAt = round % 5 == 2 ? static_cast<int>(random() % 4) : -1;
      CompareReads(reads, stopAt, throwAt);
      // Leaves at the first failing round, so its trace is not buried under thousands of others.
      if (HasFailure())
        return;
    }
  }
}

TEST(LineAssembler, CarriedLineOverTheBoundIsDropped) {
  // Results has one entry per read, since the loop indexes it by read number. With a bound of 9,
  // carrying 8 bytes and then 1 more is allowed, while 8 and 2 make 10 and overflow. The 17 bytes
  // of a line that arrives complete do not count, as it is dispatched and not carried.
  const struct {
    std::vector<std::string> Reads;
    std::size_t Bound;
    std::vector<TLineAssembler::TFeedResult> Results;
    std::vector<std::string> Messages;
    const char* Why;
  } cases[] = {
      {{"12345678", "9"}, 9, {TLineAssembler::TFeedResult::kDone, TLineAssembler::TFeedResult::kDone}, {}, "exactly the bound"},
      {{"12345678", "90"}, 9, {TLineAssembler::TFeedResult::kDone, TLineAssembler::TFeedResult::kOverflow}, {}, "one past"},
      {{"1234567890,</END>"}, 9, {TLineAssembler::TFeedResult::kDone}, {"1234567890,</END>"}, "a long complete line goes"},
      {{"123456,", "</END>\r\n"}, 9, {TLineAssembler::TFeedResult::kDone, TLineAssembler::TFeedResult::kDone},
       {"123456,</END>"}, "completed before it is judged"},
      {{"1234567890\r\nB,</END>\r\nshort"}, 9, {TLineAssembler::TFeedResult::kDone}, {"B,</END>"},
       "only what is carried at the end counts"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    TLineAssembler assembler;
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < row.Reads.size(); ++i) {
      auto fed = assembler.Feed(row.Reads[i], row.Bound, [&](std::string_view line) {
        messages.emplace_back(line);
        return true;
      });
      EXPECT_EQ(fed, row.Results[i]);
      if (fed == TLineAssembler::TFeedResult::kOverflow) {
        // An overflow drops the line and also gives its memory back.
        EXPECT_TRUE(assembler.Empty());
        EXPECT_EQ(assembler.HeldBytes(), 0u);
      } else {
        EXPECT_LE(assembler.Carried().size(), row.Bound);
      }
    }
    EXPECT_EQ(messages, row.Messages);
  }
}

TEST(LineAssembler, HeldBytesFollowTheCarriedLine) {
  TLineAssembler assembler;
  auto feed = [&](std::string_view text) { return assembler.Feed(text, kNoBound, [](std::string_view) { return true; }); };
  EXPECT_EQ(assembler.HeldBytes(), 0u);
  feed(std::string(100000, 'a'));
  // At least, not exactly: the buffer may have spare capacity beyond the text.
  EXPECT_GE(assembler.HeldBytes(), 100000u);
  // A short line replacing a long one does not keep the long one's buffer.
  feed("\r\nshort");
  EXPECT_EQ(assembler.Carried(), "short");
  // Loose on purpose, leaving room for spare capacity while still failing if the buffer of 100000
  // bytes were kept.
  EXPECT_LT(assembler.HeldBytes(), 10000u);
  feed(",</END>\r\n");
  // Completing the line must release the buffer, not just empty it.
  EXPECT_EQ(assembler.HeldBytes(), 0u);
}

}  // namespace
