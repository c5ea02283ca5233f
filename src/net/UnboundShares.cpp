/*
 * Tallies unbound connections per address and judges a newcomer against that tally; Admit counts
 * nothing itself, so a verdict reflects only the Add calls before it.
 */
#include "net/UnboundShares.h"

#include <algorithm>

std::size_t TUnboundShares::Share(std::size_t reserve, std::size_t holders) {
  // A reserve of 64 gives 5 holders 12 each; 40 holders would get 1, so the minimum of 2 applies.
  return std::max(kMinShare, reserve / std::max<std::size_t>(holders, 1));
}

void TUnboundShares::Add(const TPeerAddress& address) {
  ++FHeld[address];
  ++FTotal;
}

TUnboundShares::TVerdict TUnboundShares::Admit(const TPeerAddress& newcomer, std::size_t reserve) const {
  const auto mine = FHeld.find(newcomer);
  const std::size_t held = mine == FHeld.end() ? 0 : mine->second;
  const std::size_t holders = FHeld.size() + (mine == FHeld.end() ? 1 : 0);
  if (held >= Share(reserve, holders))
    return {};
  if (FTotal < reserve)
    return {.FAdmit = true, .FEvictFrom = std::nullopt};
  // With held at 1, a largest count of 2 refuses the newcomer, while 3 evicts one and leaves both
  // at 2.
  const auto most = std::max_element(FHeld.begin(), FHeld.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // Taking a place from an address only one ahead would only swap who is short.
  if (most == FHeld.end() || most->second < held + 2)
    return {};
  return {.FAdmit = true, .FEvictFrom = most->first};
}
