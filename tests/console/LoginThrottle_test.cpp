// The login's throttle alone, on a clock the test sets.
#include "console/LoginThrottle.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(LoginThrottle, AGuesserIsHeldPerAddressAndPerAccountAndRecovers) {
  TLoginThrottle throttle;
  // The time is passed into each call, so the test needs no sleep and nothing refills unless a row
  // says so.
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  // The check comes before each wrong answer, so the last round shows that kBurst - 1 recorded
  // failures still let a try through.
  for (int i = 0; i < static_cast<int>(TLoginThrottle::kBurst); ++i) {
    EXPECT_FALSE(throttle.Throttled("10.0.0.1", "alice", start)) << "within the burst, try " << i;
    throttle.Wrong("10.0.0.1", "alice", start);
  }
  struct TRow {
    const char* FAddress;
    const char* FName;
    std::chrono::milliseconds FLater;
    bool FThrottled;
    const char* FWhy;
  };
  const TRow rows[] = {
      {"10.0.0.1", "alice", 0ms, true, "the guesser, past its burst"},
      {"10.0.0.1", "bob", 0ms, true, "the guessing address, whatever name it tries next"},
      {"10.0.0.9", "alice", 0ms, true, "the guessed account, from any address (only wrong answers wait)"},
      {"10.0.0.9", "bob", 0ms, false, "another address and account"},
      {"10.0.0.1", "alice", 1000ms, false, "a second later, one more try"},
  };
  // The rows only ask and record nothing, so each one sees the same state: kBurst wrong answers at
  // start.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(throttle.Throttled(row.FAddress, row.FName, start + row.FLater), row.FThrottled);
  }
}

TEST(LoginThrottle, ACrowdOfAddressesTakesNoMoreThanTheBound) {
  TLoginThrottle throttle;
  const auto now = std::chrono::steady_clock::time_point{} + 1h;
  for (std::size_t i = 0; i < 3 * TLoginThrottle::kMaxKeys; ++i)
    throttle.Wrong("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), "", now);
  EXPECT_LE(throttle.Keys(), 2 * TLoginThrottle::kMaxKeys);
}

}  // namespace
