#include "net/MemoryBudget.h"

#include "net/Connection.h"

#include <algorithm>
#include <vector>

void TMemoryBudget::Hold(TConnection& connection, std::size_t bytes) {
  auto found = FHolders.find(connection.Id());
  if (found != FHolders.end()) {
    FTotal -= found->second.FBytes;
    if (bytes == 0 || !connection.Connected() || connection.CloseRequested()) {
      FHolders.erase(found);
      return;
    }
    found->second.FBytes = bytes;
  } else {
    if (bytes == 0 || !connection.Connected() || connection.CloseRequested())
      return;
    FHolders.emplace(connection.Id(), THolder{connection.weak_from_this(), bytes});
  }
  FTotal += bytes;
  if (FTotal > FBudget)
    CloseLargest();
}

void TMemoryBudget::CloseLargest() {
  // Rare: only a flood of held bytes gets here, so a sort of the holders is cheap enough.
  std::vector<std::pair<std::size_t, std::uint64_t>> bySize;
  bySize.reserve(FHolders.size());
  for (const auto& [id, holder] : FHolders)
    bySize.emplace_back(holder.FBytes, id);
  std::sort(bySize.begin(), bySize.end(), std::greater<>());
  for (const auto& [bytes, id] : bySize) {
    if (FTotal <= FBudget)
      break;
    auto found = FHolders.find(id);
    if (auto connection = found->second.FConnection.lock()) {
      connection->RequestClose(kClosedOverBudget);
      ++FCloses;
    }
    FTotal -= found->second.FBytes;
    FHolders.erase(found);
  }
}
