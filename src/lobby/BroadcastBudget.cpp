#include "lobby/BroadcastBudget.h"

#include <algorithm>
#include <cmath>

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

void TBroadcastBudget::Spend(const TPeerAddress& address, std::size_t bytes, TTime now, double rate) {
  Refill(now, rate);
  FBytes -= static_cast<double>(bytes);
  if (FUsage.size() >= kManyAddresses && !FUsage.contains(address))
    std::erase_if(FUsage, [&](const auto& entry) { return Faded(entry.second, now) < 1.0; });
  TUsage& usage = FUsage[address];
  usage.FBytes = Faded(usage, now) + static_cast<double>(bytes);
  usage.FWhen = now;
}

double TBroadcastBudget::Usage(const TPeerAddress& address, TTime now) const {
  auto found = FUsage.find(address);
  return found == FUsage.end() ? 0.0 : Faded(found->second, now);
}
