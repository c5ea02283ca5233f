#include "net/MemoryBudget.h"

#include "net/Connection.h"

#include <algorithm>
#include <queue>
#include <unordered_map>

std::vector<std::size_t> ChooseOverBudget(const std::vector<TBudgetShare>& shares, std::size_t budget) {
  std::size_t total = 0;
  for (const TBudgetShare& share : shares)
    total += share.FBytes;
  if (total <= budget)
    return {};
  struct TAddressHold {
    std::size_t FBytes = 0;
    /// Its connections by index, smallest first: the largest is taken from the back.
    std::vector<std::size_t> FConnections;
  };
  std::unordered_map<TPeerAddress, TAddressHold> byAddress;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (shares[i].FBytes == 0)
      continue;
    TAddressHold& hold = byAddress[shares[i].FAddress];
    hold.FBytes += shares[i].FBytes;
    hold.FConnections.push_back(i);
  }
  using TEntry = std::pair<std::size_t, TAddressHold*>;
  std::priority_queue<TEntry> largest;
  for (auto& [address, hold] : byAddress) {
    std::sort(hold.FConnections.begin(), hold.FConnections.end(),
              [&](std::size_t a, std::size_t b) { return shares[a].FBytes < shares[b].FBytes; });
    largest.emplace(hold.FBytes, &hold);
  }
  // While the total is over the budget the address holding the most holds more than its
  // even share of it, so taking from the top never reaches one within its share first.
  std::vector<std::size_t> chosen;
  while (total > budget && !largest.empty()) {
    TAddressHold* hold = largest.top().second;
    largest.pop();
    const std::size_t index = hold->FConnections.back();
    hold->FConnections.pop_back();
    chosen.push_back(index);
    hold->FBytes -= shares[index].FBytes;
    total -= shares[index].FBytes;
    if (!hold->FConnections.empty())
      largest.emplace(hold->FBytes, hold);
  }
  return chosen;
}

void TMemoryBudget::Hold(TConnection& connection, std::size_t bytes) { Set(connection, bytes, &THolder::FHeld); }

void TMemoryBudget::Queue(TConnection& connection, std::size_t bytes) { Set(connection, bytes, &THolder::FQueued); }

void TMemoryBudget::Set(TConnection& connection, std::size_t bytes, std::size_t THolder::*part) {
  const bool gone = !connection.Connected() || connection.CloseRequested();
  auto found = FHolders.find(connection.Id());
  if (found == FHolders.end()) {
    if (bytes == 0 || gone)
      return;
    found = FHolders.emplace(connection.Id(), THolder{connection.weak_from_this(), connection.Peer()}).first;
  }
  THolder& holder = found->second;
  FTotal -= holder.*part;
  holder.*part = gone ? 0 : bytes;
  FTotal += holder.*part;
  if (gone || holder.FHeld + holder.FQueued == 0) {
    FTotal -= holder.FHeld + holder.FQueued;
    FHolders.erase(found);
    return;
  }
  if (FTotal > FBudget)
    CloseOverBudget();
}

void TMemoryBudget::CloseOverBudget() {
  // Rare: only a flood of held bytes gets here, so gathering the holders is cheap enough.
  std::vector<TBudgetShare> shares;
  std::vector<std::uint64_t> ids;
  shares.reserve(FHolders.size());
  ids.reserve(FHolders.size());
  for (const auto& [id, holder] : FHolders) {
    shares.push_back({holder.FAddress, holder.FHeld + holder.FQueued});
    ids.push_back(id);
  }
  for (std::size_t index : ChooseOverBudget(shares, FBudget)) {
    auto found = FHolders.find(ids[index]);
    if (auto connection = found->second.FConnection.lock()) {
      connection->RequestClose(kClosedOverBudget);
      ++FCloses;
    }
    FTotal -= shares[index].FBytes;
    FHolders.erase(found);
  }
}
