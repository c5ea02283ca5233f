#include "lobby/BroadcastBudget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr double kRate = 65536;
constexpr std::size_t kLine = 319;

TPeerAddress Address(int n) { return TPeerAddress::Parse("127.1.0." + std::to_string(n)); }

}  // namespace

// A crowd of addresses sends whenever the budget is open or its share allows, for twenty
// seconds: together they get no more than the rate (and the burst, and a line each), and a
// quiet address's line a second finds itself under its share every time, spent or not.
TEST(BroadcastBudget, TheCrowdIsHeldToTheRateWhileAQuietAddressNeverWaits) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TBroadcastBudget budget(now);
  const int crowd = 20;
  const TPeerAddress quiet = Address(200);
  double crowdBytes = 0;
  int quietWaits = 0, quietLines = 0;
  const auto end = now + 20s;
  for (int ms = 0; now < end; ++ms, now += 1ms) {
    for (int a = 1; a <= crowd; ++a)
      if (budget.Open(now, kRate) || budget.UnderFairShare(Address(a), a, now, kRate)) {
        budget.Spend(Address(a), a, kLine, now, kRate);
        crowdBytes += kLine;
      }
    if (ms % 1000 == 0) {
      ++quietLines;
      quietWaits += !budget.UnderFairShare(quiet, 200, now, kRate);
      budget.Spend(quiet, 200, kLine, now, kRate);
    }
  }
  // The rate, the burst, one burst's debt, and the quiet part of each share while the
  // crowd's spending is first learnt.
  EXPECT_LE(crowdBytes, 20 * kRate + 3 * kRate + crowd * kLine);
  EXPECT_GT(crowdBytes, 18 * kRate) << "the budget is used";
  EXPECT_EQ(quietWaits, 0) << "of " << quietLines;
}

// Who is under the share: an address new to the budget, or one that has spent little, is;
// one that has spent several times the share is not, until its spending has faded.
TEST(BroadcastBudget, TheShareFollowsWhatEachAddressSpentLately) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TBroadcastBudget budget(now);
  for (int i = 0; i < 400; ++i)
    budget.Spend(Address(1), 1, kLine, now, kRate);
  budget.Spend(Address(2), 2, kLine, now, kRate);
  now += TBroadcastBudget::kRecountEvery;
  EXPECT_FALSE(budget.UnderFairShare(Address(1), 1, now, kRate));
  EXPECT_TRUE(budget.UnderFairShare(Address(2), 2, now, kRate));
  EXPECT_TRUE(budget.UnderFairShare(Address(3), 3, now, kRate));
  now += 20s;
  EXPECT_TRUE(budget.UnderFairShare(Address(1), 1, now, kRate)) << "its spending has faded";
}

// Two connections behind one address: one sends whenever the budget lets it, the other a
// line a second. The address is past its share, yet the quiet connection's line finds
// itself under its part of it every time, and the heavy one keeps the budget's bound.
TEST(BroadcastBudget, AQuietConnectionGoesWhileItsAddressIsPastItsShare) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  TBroadcastBudget budget(now);
  const TPeerAddress shared = Address(1), other = Address(2);
  double heavyBytes = 0;
  int quietWaits = 0;
  const auto end = now + 20s;
  for (int ms = 0; now < end; ++ms, now += 1ms) {
    if (budget.Open(now, kRate) || budget.UnderFairShare(shared, 1, now, kRate)) {
      budget.Spend(shared, 1, kLine, now, kRate);
      heavyBytes += kLine;
    }
    // Another address spends now and then: the shared one is not alone.
    if (ms % 100 == 0)
      budget.Spend(other, 3, kLine, now, kRate);
    if (ms % 1000 == 500) {
      quietWaits += !budget.UnderFairShare(shared, 2, now, kRate);
      budget.Spend(shared, 2, kLine, now, kRate);
    }
  }
  EXPECT_FALSE(budget.UnderFairShare(shared, 1, now, kRate)) << "the heavy connection is past its part";
  EXPECT_EQ(quietWaits, 0);
  EXPECT_LE(heavyBytes, 20 * kRate + 2 * kRate);
}
