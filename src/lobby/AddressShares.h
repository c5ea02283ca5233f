#pragma once
#include "lobby/ConnectionShares.h"
#include "net/PeerAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

/// A rate of turns that each peer address has to itself (a bucket per address, a burst
/// of turns at once), shared fairly among the address's connections: a connection leaves
/// one turn in the bucket for each connection of its address that has taken fewer lately
/// (or waits without having taken any), so a connection that keeps within its share finds
/// its turn there at once while a heavier one waits for the next. An address alone on its
/// rate, or one whose connections take alike, sees no change: the address's total stays
/// the rate and its burst. Rate and burst are given at each use, so a change of setting
/// applies at once. Pure arithmetic: the caller gives the time.
class TAddressShares {
public:
  using TTime = std::chrono::steady_clock::time_point;
  /// A turn taken counts half as much a second later: a connection's share follows what
  /// it did in the last few seconds.
  static constexpr double kUseHalfLifeSeconds = 1;
  /// A connection that took less than this lately, and has not asked, no longer shares.
  static constexpr double kFadedUse = 0.05;
  /// Past this many addresses, those with a full bucket and nobody sharing are forgotten.
  static constexpr std::size_t kManyAddresses = 4096;

  /// The time until connection `who` of the address may take a turn; zero when it may
  /// now. A connection told to wait shares the rate from then on.
  std::chrono::milliseconds UntilTurn(const TPeerAddress& address, std::uint64_t who, TTime now, double rate, double burst);
  /// Takes a turn for the connection; only after UntilTurn gave zero.
  void Take(const TPeerAddress& address, std::uint64_t who, TTime now, double rate, double burst);

private:
  struct TAddress {
    explicit TAddress(TTime now) : FLast(now) {}
    /// Negative until first used: it then starts full at whatever burst is in force.
    double FTokens = -1;
    TTime FLast;
    TConnectionShares FConnections{kUseHalfLifeSeconds, kFadedUse};
  };
  TAddress& For(const TPeerAddress& address, TTime now, double rate, double burst);
  static void Refill(TAddress& entry, TTime now, double rate, double burst);

  std::unordered_map<TPeerAddress, TAddress> FAddresses;
};
