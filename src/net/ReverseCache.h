#pragma once
#include "net/ReverseAnswer.h"
#include "net/PeerAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

/// What reverse lookups found, per address, each until its own expiry. It holds at
/// most a cap of addresses and drops the one stored longest ago to make room, so that
/// lookups from many addresses cannot grow it without bound.
class TReverseCache {
public:
  using TTime = std::chrono::steady_clock::time_point;

  explicit TReverseCache(std::size_t cap) : FCap(cap) {}

  /// The answer stored for address while now is before its expiry; an expired one is
  /// dropped.
  std::optional<TReverseAnswer> Find(const TPeerAddress& address, TTime now);
  /// Stores answer until expires in place of what address had, as the newest entry.
  void Store(const TPeerAddress& address, TReverseAnswer answer, TTime expires);

  std::size_t Size() const { return FEntries.size(); }

private:
  struct TEntry {
    TReverseAnswer FAnswer;
    TTime FExpires;
    std::list<TPeerAddress>::iterator FAge;
  };

  void Erase(std::unordered_map<TPeerAddress, TEntry>::iterator entry);

  std::size_t FCap;
  std::unordered_map<TPeerAddress, TEntry> FEntries;
  /// The addresses in the order they were stored, oldest first.
  std::list<TPeerAddress> FAges;
};
