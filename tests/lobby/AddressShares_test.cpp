#include "lobby/AddressShares.h"
#include "lobby/ConnectionShares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TTime = TAddressShares::TTime;

const TTime kStart = TTime{} + 1h;
const TPeerAddress kAddress = TPeerAddress::Parse("127.1.0.1");
constexpr double kRate = 20, kBurst = 60;

// Connections of one address ask for turns every millisecond they want one, for twenty
// seconds: flooders always, a steady one every so often (asking again each millisecond
// until served). A connection within its share never waits once it is known; one over it
// still gets about its share; the address as a whole gets its rate and burst, no more.
TEST(AddressShares, AConnectionWithinItsShareNeverWaitsBehindHeavierOnes) {
  struct TCase {
    int FFlooders;
    std::chrono::milliseconds FEvery;
    std::chrono::milliseconds FMostWait;
    double FLeastPart;
    const char* FWhy;
  };
  const TCase cases[] = {
      {1, 250ms, 0ms, 0.19, "4 a second beside one flooder, within its half"},
      {3, 500ms, 0ms, 0.09, "2 a second beside three flooders, within its quarter"},
      {1, 25ms, 150ms, 0.4, "40 a second, over its half: it gets about half and waits for the rest"},
      {0, 25ms, 100ms, 0.95, "alone, over the rate: the whole rate, as before"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FWhy);
    TAddressShares shares;
    const std::uint64_t steady = 100;
    int steadyTurns = 0, allTurns = 0;
    std::chrono::milliseconds mostWait{0};
    // When its present wait began; it waits while asking is true.
    bool asking = false;
    TTime waitingSince;
    TTime now = kStart;
    for (int ms = 0; ms < 20000; ++ms, now += 1ms) {
      for (std::uint64_t who = 1; who <= static_cast<std::uint64_t>(c.FFlooders); ++who)
        if (shares.UntilTurn(kAddress, who, now, kRate, kBurst).count() == 0) {
          shares.Take(kAddress, who, now, kRate, kBurst);
          ++allTurns;
        }
      // It starts after the flooders have spent the burst; its first turn teaches the rest.
      if (ms >= 5000 && ms % c.FEvery.count() == 0 && !asking) {
        asking = true;
        waitingSince = now;
      }
      if (asking && shares.UntilTurn(kAddress, steady, now, kRate, kBurst).count() == 0) {
        shares.Take(kAddress, steady, now, kRate, kBurst);
        if (steadyTurns++ > 0)
          mostWait = std::max(mostWait, std::chrono::duration_cast<std::chrono::milliseconds>(now - waitingSince));
        asking = false;
        ++allTurns;
      }
    }
    EXPECT_LE(allTurns, 20 * kRate + kBurst + 1) << "the address's rate and burst";
    EXPECT_LE(mostWait, c.FMostWait);
    EXPECT_GE(steadyTurns, c.FLeastPart * 15 * kRate) << "its part of the rate while it asked";
  }
}

// Who waits for whom: a connection leaves a turn for each one of its address that has taken
// fewer lately or has waited since before it (new ones, in their order), at most all but one
// of the burst.
TEST(AddressShares, ATurnIsLeftForEachLighterConnection) {
  struct TCase {
    double FBurst;
    /// Turns taken by connections 1, 2, ...
    std::vector<int> FTaken;
    /// Connections told to wait, in order.
    std::vector<int> FWaiting;
    std::uint64_t FAsker;
    double FTokensNeeded;
    const char* FWhy;
  };
  const TCase cases[] = {
      {60, {5}, {}, 1, 1, "alone: one turn is enough"},
      {60, {5, 1}, {}, 1, 2, "the heavier leaves one for the lighter"},
      {60, {5, 1}, {}, 2, 1, "the lighter needs only its own"},
      {60, {5, 1, 0}, {3}, 1, 3, "a new one that waits counts as the lightest"},
      {60, {0, 0, 0}, {3, 1}, 2, 3, "among new ones, those that began to wait earlier go first"},
      {60, {0, 0, 0}, {3, 1}, 3, 1, "the first to wait goes first"},
      {3, {1}, {2, 3, 4}, 1, 3, "never more than all but one of the burst"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FWhy);
    TAddressShares shares;
    TTime now = kStart;
    // Connection k+1 takes FTaken[k] turns, and a heavier one the rest of the burst: the
    // bucket is then empty, and each waiter is told to wait, in the given order.
    int taken = 0;
    for (std::size_t k = 0; k < c.FTaken.size(); ++k)
      for (int t = 0; t < c.FTaken[k]; ++t, ++taken)
        shares.Take(kAddress, k + 1, now, kRate, c.FBurst);
    for (; taken < c.FBurst; ++taken)
      shares.Take(kAddress, 999, now, kRate, c.FBurst);
    for (int who : c.FWaiting) {
      EXPECT_GT(shares.UntilTurn(kAddress, static_cast<std::uint64_t>(who), now, 1e-9, c.FBurst).count(), 0);
      now += 1ms;
    }
    // From empty at 1 turn a second, the wait tells how many turns the asker needs.
    const auto wait = shares.UntilTurn(kAddress, c.FAsker, now, 1, c.FBurst);
    EXPECT_NEAR(static_cast<double>(wait.count()), c.FTokensNeeded * 1000, 20);
  }
}

TEST(ConnectionShares, UsesFadeAndConnectionsThatStoppedNoLongerShare) {
  TConnectionShares shares(1, 0.05);
  TTime now = kStart;
  shares.Used(1, 8, now);
  shares.Asked(2, now);
  EXPECT_EQ(shares.Sharing(3, now), 3u) << "one that used, one that waits, and the asker";
  EXPECT_EQ(shares.Lighter(1, now), 1u);
  now += 1s;
  EXPECT_DOUBLE_EQ(shares.Use(1, now), 4) << "one half-life later";
  now += 2s;
  EXPECT_EQ(shares.Sharing(3, now), 2u) << "the waiter that never took has stopped sharing";
  now += 10s;
  EXPECT_TRUE(shares.Prune(now)) << "and the one that took, once its use faded";
}

}  // namespace
