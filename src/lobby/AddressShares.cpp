/*
 * Meters turns with one token bucket per address, shared among that address's connections. A
 * caller asks UntilTurn, waits while it returns more than zero, then calls Take; both go through
 * For, which finds or makes the entry and refills it.
 */
#include "lobby/AddressShares.h"

#include <algorithm>
#include <cmath>
#include <iterator>

void TAddressShares::Refill(TAddress& entry, TTime now, double rate, double burst) {
  // A negative count marks a bucket not yet filled, so Take must follow a zero from UntilTurn:
  // taking from an empty bucket would fill it.
  if (entry.FTokens < 0)
    entry.FTokens = burst;
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - entry.FLast).count());
  entry.FLast = std::max(entry.FLast, now);
  entry.FTokens = std::min(burst, entry.FTokens + elapsed * rate);
}

TAddressShares::TAddress& TAddressShares::For(const TPeerAddress& address, TTime now, double rate, double burst) {
  if (FAddresses.size() >= kManyAddresses && !FAddresses.contains(address)) {
    for (auto it = FAddresses.begin(); it != FAddresses.end();) {
      Refill(it->second, now, rate, burst);
      // Dropping a full bucket loses no count, since a new one starts full.
      const bool idle = it->second.FTokens >= burst && it->second.FConnections.Prune(now);
      it = idle ? FAddresses.erase(it) : std::next(it);
    }
  }
  TAddress& entry = FAddresses.try_emplace(address, now).first->second;
  Refill(entry, now, rate, burst);
  return entry;
}

std::chrono::milliseconds TAddressShares::UntilTurn(const TPeerAddress& address, std::uint64_t who, TTime now, double rate,
                                                    double burst) {
  TAddress& entry = For(address, now, rate, burst);
  // The turns held back for lighter connections; the heaviest may still take from a full
  // bucket, so nobody waits for ever.
  const double held = std::min(static_cast<double>(entry.FConnections.Lighter(who, now)), std::max(0.0, std::floor(burst) - 1));
  const double needed = 1 + held;
  if (entry.FTokens >= needed)
    return std::chrono::milliseconds(0);
  entry.FConnections.Asked(who, now);
  // At rate 2 and burst 5, 0.5 tokens and two lighter connections make needed 3 and the wait 2.5 /
  // 2 s, returned as 1251 ms; the added 1 makes up for the truncation.
  return std::chrono::milliseconds(static_cast<long long>((needed - entry.FTokens) / rate * 1000.0) + 1);
}

void TAddressShares::Take(const TPeerAddress& address, std::uint64_t who, TTime now, double rate, double burst) {
  TAddress& entry = For(address, now, rate, burst);
  entry.FTokens -= 1;
  entry.FConnections.Used(who, 1, now);
}
