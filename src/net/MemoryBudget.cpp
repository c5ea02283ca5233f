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

void TMemoryShare::Release() {
  if (FBudget != nullptr)
    FBudget->Remove(*this);
}

TMemoryBudget::~TMemoryBudget() {
  for (TMemoryShare* share : FShares)
    share->FBudget = nullptr;
}

void TMemoryBudget::Hold(TConnection& connection, std::size_t bytes) { Set(connection, bytes, &TMemoryShare::FHeld); }

void TMemoryBudget::Queue(TConnection& connection, std::size_t bytes) { Set(connection, bytes, &TMemoryShare::FQueued); }

void TMemoryBudget::Set(TConnection& connection, std::size_t bytes, std::size_t TMemoryShare::*part) {
  const bool gone = !connection.Connected() || connection.CloseRequested();
  TMemoryShare& share = connection.MemoryShare();
  if (share.FBudget != this) {
    if (bytes == 0 || gone)
      return;
    share.Release();
    share.FBudget = this;
    share.FIndex = FShares.size();
    FShares.push_back(&share);
  }
  FTotal -= share.*part;
  share.*part = gone ? 0 : bytes;
  FTotal += share.*part;
  if (gone || share.FHeld + share.FQueued == 0) {
    Remove(share);
    return;
  }
  if (FTotal > FBudget)
    CloseOverBudget();
}

void TMemoryBudget::Remove(TMemoryShare& share) {
  FTotal -= share.FHeld + share.FQueued;
  share.FHeld = 0;
  share.FQueued = 0;
  share.FBudget = nullptr;
  FShares[share.FIndex] = FShares.back();
  FShares[share.FIndex]->FIndex = share.FIndex;
  FShares.pop_back();
}

void TMemoryBudget::CloseOverBudget() {
  // Rare: only a flood of held bytes gets here, so gathering the holders is cheap enough.
  std::vector<TBudgetShare> shares;
  shares.reserve(FShares.size());
  for (const TMemoryShare* share : FShares)
    shares.push_back({share->FOwner.Peer(), share->FHeld + share->FQueued});
  // Noted first: each removal below moves another share into the place it frees.
  std::vector<TMemoryShare*> chosen;
  for (std::size_t index : ChooseOverBudget(shares, FBudget))
    chosen.push_back(FShares[index]);
  for (TMemoryShare* share : chosen) {
    share->FOwner.RequestClose(kClosedOverBudget);
    ++FCloses;
    Remove(*share);
  }
}
