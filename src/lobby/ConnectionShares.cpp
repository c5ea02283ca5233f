/*
 * Keeps one record per connection and orders the connections by recent use. Used and Asked write a
 * record through Find, while Lighter and Sharing only count the records that still share. Fading
 * is worked out when a record is read, so nothing has to run as time passes.
 */
#include "lobby/ConnectionShares.h"

#include <algorithm>
#include <cmath>

double TConnectionShares::Faded(const TSharer& sharer, TTime now) const {
  // An age below zero counts as zero, so a use never grows. With a half-life of 2, a use of 8 is
  // worth 2 after 4 seconds.
  const double age = std::max(0.0, std::chrono::duration<double>(now - sharer.FWhen).count());
  return sharer.FUse * std::exp2(-age / FHalfLife);
}

bool TConnectionShares::Shares(const TSharer& sharer, TTime now) const {
  return Faded(sharer, now) >= FFaded || now - sharer.FAsked < kAskedLately;
}

TConnectionShares::TSharer& TConnectionShares::Find(std::uint64_t who, TTime now) {
  auto found = std::find_if(FSharers.begin(), FSharers.end(), [&](const TSharer& sharer) { return sharer.FWho == who; });
  if (found != FSharers.end())
    return *found;
  // Pruning only when a record is added bounds the list. It can move or drop records, so a
  // reference from an earlier Find must not be kept.
  Prune(now);
  // Never asked: a time long enough before now that it does not count.
  return FSharers.emplace_back(TSharer{who, 0, now, now - 2 * kAskedLately});
}

void TConnectionShares::Used(std::uint64_t who, double amount, TTime now) {
  TSharer& sharer = Find(who, now);
  // The old use is faded up to now before FWhen moves, or its age would be lost.
  sharer.FUse = Faded(sharer, now) + amount;
  sharer.FWhen = now;
  sharer.FWaitSince = TTime::max();
}

void TConnectionShares::Asked(std::uint64_t who, TTime now) {
  TSharer& sharer = Find(who, now);
  sharer.FAsked = now;
  // Asking again keeps the earlier start of the wait, and so the place in line; TTime::max() gives
  // way to now.
  sharer.FWaitSince = std::min(sharer.FWaitSince, now);
}

bool TConnectionShares::Before(const TSharer& a, const TSharer& b, TTime now) const {
  const double useA = Faded(a, now), useB = Faded(b, now);
  // Uses within a faded amount of each other count as alike: the first to wait goes first.
  if (std::abs(useA - useB) >= FFaded)
    return useA < useB;
  return a.FWaitSince < b.FWaitSince;
}

double TConnectionShares::Use(std::uint64_t who, TTime now) const {
  for (const TSharer& sharer : FSharers)
    if (sharer.FWho == who)
      return Faded(sharer, now);
  return 0;
}

std::size_t TConnectionShares::Lighter(std::uint64_t who, TTime now) const {
  auto found = std::find_if(FSharers.begin(), FSharers.end(), [&](const TSharer& sharer) { return sharer.FWho == who; });
  // One not yet listed has used nothing and is not waiting.
  const TSharer self = found != FSharers.end() ? *found : TSharer{who, 0, now, now - 2 * kAskedLately};
  return static_cast<std::size_t>(std::count_if(FSharers.begin(), FSharers.end(), [&](const TSharer& sharer) {
    return sharer.FWho != who && Shares(sharer, now) && Before(sharer, self, now);
  }));
}

std::size_t TConnectionShares::Sharing(std::uint64_t who, TTime now) const {
  return 1 + static_cast<std::size_t>(std::count_if(FSharers.begin(), FSharers.end(), [&](const TSharer& sharer) {
           return sharer.FWho != who && Shares(sharer, now);
         }));
}

bool TConnectionShares::Prune(TTime now) {
  std::erase_if(FSharers, [&](const TSharer& sharer) { return !Shares(sharer, now); });
  return FSharers.empty();
}
