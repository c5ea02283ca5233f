#pragma once
#include "net/PeerAddress.h"
#include "net/TokenBucket.h"

#include <cstddef>
#include <unordered_map>

/// A token bucket per peer address, for a rate that each address has to itself.
/// Addresses come and go: past kManyAddresses, those back at their full burst are
/// forgotten, which changes nothing for them.
class TAddressBuckets {
public:
  static constexpr std::size_t kManyAddresses = 4096;

  /// The address's bucket (a new one starts full); rate and burst are the ones in force.
  TTokenBucket& For(const TPeerAddress& address, TTokenBucket::TTime now, double rate, double burst) {
    if (FBuckets.size() >= kManyAddresses && !FBuckets.contains(address)) {
      for (auto it = FBuckets.begin(); it != FBuckets.end();)
        it = it->second.Full(now, rate, burst) ? FBuckets.erase(it) : std::next(it);
    }
    return FBuckets.try_emplace(address, now).first->second;
  }

private:
  std::unordered_map<TPeerAddress, TTokenBucket> FBuckets;
};
