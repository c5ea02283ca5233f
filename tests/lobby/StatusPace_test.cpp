/*
 * Checks how long TStatusPace holds back the next list after the ones already sent. Each row feeds
 * lists in time order through ListSent, then compares WindowEnd with a worked end and asks Within
 * on both sides of it. A window lasts for the coalescing time or for the time the bytes still owed
 * take at the rate, whichever ends later.
 */
#include "lobby/StatusPace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TTime = TStatusPace::TTime;

/// An arbitrary start, far from the clock's epoch.
const TTime kStart = TTime{} + 1h;

// FAt counts from kStart. FEvent true starts the coalescing time; false only charges the bytes.
struct TList {
  std::chrono::milliseconds FAt;
  std::size_t FBytes;
  bool FEvent = true;
};

TEST(StatusPace, TheWindowIsTheLargerOfTheCoalescingTimeAndTheListsTimeAtTheRate) {
  struct TCase {
    std::chrono::milliseconds FCoalesce;
    double FRate;
    std::vector<TList> FLists;
    std::chrono::microseconds FEnd;
    const char* FWhy;
  };
  // Ends are cut to whole microseconds: 100 bytes at 32768 a second take 3051.76 us, so 3051. In
  // the last row 65536 bytes take 2 s, and 500 ms in the next 100 bytes add their 3051 us.
  const TCase cases[] = {
      {500ms, 32768, {{0ms, 100}}, 500ms, "a small list: the coalescing time"},
      {0ms, 32768, {{0ms, 100}}, 3051us, "coalescing off: 100 bytes still take their time of the rate"},
      {0ms, 1 << 30, {{0ms, 100}}, 0us, "a small list at the highest rate opens no window"},
      {500ms, 32768, {{0ms, 80000}}, 2441406us, "a large lobby's list: its time at the rate"},
      {3000ms, 32768, {{0ms, 80000}}, 3000ms, "a long coalescing time wins over the rate"},
      {500ms, 32768, {{0ms, 32768}, {5000ms, 100}}, 5500ms, "an earlier list that has gone owes nothing"},
      {0ms, 32768, {{0ms, 32768}, {500ms, 32768, false}}, 2000ms,
       "the periodic list in a window adds its bytes to what is still owed"},
      {500ms, 32768, {{0ms, 100, false}}, 3051us, "the periodic list takes its time of the rate but opens no coalescing"},
      {0ms, 32768, {{0ms, 65536}, {500ms, 100}}, 2003051us, "a list sent before the last had gone (the rate was raised meanwhile) adds to what is owed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FWhy);
    TStatusPace pace;
    for (const TList& list : c.FLists)
      pace.ListSent(kStart + list.FAt, list.FBytes, c.FRate, list.FEvent);
    const TTime end = pace.WindowEnd(c.FCoalesce, c.FRate);
    EXPECT_EQ(end - kStart, c.FEnd);
    EXPECT_EQ(pace.Within(kStart + c.FLists.back().FAt, c.FCoalesce, c.FRate), c.FEnd > c.FLists.back().FAt)
        << "the window is open after the last list";
    // The end itself lies outside the window, so a list may go at exactly that time.
    EXPECT_FALSE(pace.Within(end, c.FCoalesce, c.FRate));
  }
}

TEST(StatusPace, TheRateInForceDecidesAWindowAlreadyOpen) {
  TStatusPace pace;
  // The pace must keep bytes rather than a finished end time, since the same 65536 bytes give 2 s
  // or 1 s by the rate asked with.
  pace.ListSent(kStart, 65536, 32768, true);
  EXPECT_EQ(pace.WindowEnd(0ms, 32768) - kStart, 2s);
  EXPECT_EQ(pace.WindowEnd(0ms, 65536) - kStart, 1s) << "a raised rate shortens it";
  EXPECT_EQ(pace.WindowEnd(1500ms, 65536) - kStart, 1500ms);
}

TEST(StatusPace, NothingSentOpensNoWindow) {
  const TStatusPace pace;
  EXPECT_FALSE(pace.Within(kStart, 60000ms, 1024));
}

}  // namespace
