/*
 * Keeps the answers in a map and their addresses in a list by age. Each entry holds its place in
 * that list, so Store and Erase must change both together.
 */
#include "net/ReverseCache.h"

std::optional<TReverseAnswer> TReverseCache::Find(const TPeerAddress& address, TTime now) {
  auto entry = FEntries.find(address);
  if (entry == FEntries.end())
    return std::nullopt;
  if (now >= entry->second.FExpires) {
    Erase(entry);
    return std::nullopt;
  }
  return entry->second.FAnswer;
}

void TReverseCache::Store(const TPeerAddress& address, TReverseAnswer answer, TTime expires) {
  // With a cap of 0 the loop below would ask an empty list for its front.
  if (FCap == 0)
    return;
  if (auto old = FEntries.find(address); old != FEntries.end())
    Erase(old);
  while (FEntries.size() >= FCap)
    Erase(FEntries.find(FAges.front()));
  FAges.push_back(address);
  FEntries.emplace(address, TEntry{std::move(answer), expires, std::prev(FAges.end())});
}

void TReverseCache::Erase(std::unordered_map<TPeerAddress, TEntry>::iterator entry) {
  FAges.erase(entry->second.FAge);
  FEntries.erase(entry);
}
