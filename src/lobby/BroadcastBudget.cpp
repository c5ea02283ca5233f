#include "lobby/BroadcastBudget.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void TBroadcastBudget::Refill(TTime now, double rate) {
  const double burst = kBurstSeconds * rate;
  if (!FStarted) {
    FStarted = true;
    FBytes = burst;
  }
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - FLast).count());
  FLast = std::max(FLast, now);
  FBytes = std::min(burst, FBytes + elapsed * rate);
}

bool TBroadcastBudget::Open(TTime now, double rate) {
  Refill(now, rate);
  return FBytes > 0;
}

std::chrono::milliseconds TBroadcastBudget::UntilOpen(TTime now, double rate) {
  if (Open(now, rate))
    return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<long long>(-FBytes / rate * 1000.0) + 1);
}

double TBroadcastBudget::Faded(const TUsage& usage, TTime now) {
  const double age = std::max(0.0, std::chrono::duration<double>(now - usage.FWhen).count());
  return usage.FBytes * std::exp2(-age / kUsageHalfLifeSeconds);
}

void TBroadcastBudget::Spend(const TPeerAddress& address, std::uint64_t who, std::size_t bytes, TTime now, double rate) {
  Refill(now, rate);
  FBytes -= static_cast<double>(bytes);
  if (FUsage.size() >= kManyAddresses && !FUsage.contains(address))
    std::erase_if(FUsage, [&](const auto& entry) { return Faded(entry.second, now) < 1.0; });
  TUsage& usage = FUsage[address];
  usage.FBytes = Faded(usage, now) + static_cast<double>(bytes);
  usage.FWhen = now;
  usage.FConnections.Used(who, static_cast<double>(bytes), now);
}

std::size_t TBroadcastBudget::Spenders(TTime now) {
  if (!FEverCounted || now - FCounted >= kRecountEvery || now < FCounted) {
    FEverCounted = true;
    FCounted = now;
    FSpenders = static_cast<std::size_t>(
        std::count_if(FUsage.begin(), FUsage.end(), [&](const auto& entry) { return Faded(entry.second, now) >= 1.0; }));
  }
  return FSpenders;
}

bool TBroadcastBudget::UnderFairShare(const TPeerAddress& address, std::uint64_t who, TTime now, double rate) {
  const double usage = Usage(address, now);
  // Usage is a faded sum: a steady rate r settles at r times the mean age of the fading.
  const double meanAge = kUsageHalfLifeSeconds / std::numbers::ln2;
  const std::size_t sharing = Spenders(now) + (usage >= 1.0 ? 0 : 1);
  const double share = rate * meanAge / static_cast<double>(std::max<std::size_t>(sharing, 1));
  if (usage < share * kQuietPartOfShare)
    return true;
  // Addresses that spend near their share hold the debt they may run up to one burst:
  // while their spending is still being learnt (a fresh start, a crowd arriving), every
  // one of them is under its share.
  Refill(now, rate);
  if (FBytes <= -kBurstSeconds * rate)
    return false;
  if (usage < share)
    return true;
  // An address past its share has spent: it is listed.
  const TUsage& spent = FUsage.find(address)->second;
  return spent.FConnections.Use(who, now) < share / static_cast<double>(spent.FConnections.Sharing(who, now));
}

double TBroadcastBudget::Usage(const TPeerAddress& address, TTime now) const {
  auto found = FUsage.find(address);
  return found == FUsage.end() ? 0.0 : Faded(found->second, now);
}

double TBroadcastBudget::Usage(const TPeerAddress& address, std::uint64_t who, TTime now) const {
  auto found = FUsage.find(address);
  return found == FUsage.end() ? 0.0 : found->second.FConnections.Use(who, now);
}
