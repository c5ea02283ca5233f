#pragma once
#include "lobby/ConnectionShares.h"
#include "net/PeerAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

/// The bytes of user-made broadcast lines that every user receives per second, all
/// senders together: a bucket of bytes that a line may take into debt, and what each
/// peer address has spent of it lately, and each of its connections, so that the heaviest
/// senders can be made to wait first and an address spending less than its equal share
/// need not wait at all, nor a connection spending less than its part of its address's
/// share. The rate is given at each use, so a change of setting applies at once.
class TBroadcastBudget {
public:
  using TTime = std::chrono::steady_clock::time_point;
  /// A quiet lobby lets one second's worth through at once.
  static constexpr double kBurstSeconds = 1;
  /// What an address spent counts half as much this much later.
  static constexpr double kUsageHalfLifeSeconds = 2;
  /// Past this many addresses, those whose spending has faded away are forgotten.
  static constexpr std::size_t kManyAddresses = 4096;
  /// An address that has spent less than this part of its share is quiet: its lines go
  /// whatever the budget's debt.
  static constexpr double kQuietPartOfShare = 0.25;
  /// How often the addresses that share the budget are counted again.
  static constexpr std::chrono::milliseconds kRecountEvery{100};

  explicit TBroadcastBudget(TTime now) : FLast(now) {}

  /// True while the budget has bytes left (a line may then take it into debt).
  bool Open(TTime now, double rate);
  /// The time until it has bytes again (zero when open).
  std::chrono::milliseconds UntilOpen(TTime now, double rate);
  /// Takes the bytes of a line sent to every user, on the account of the address and of
  /// its connection `who`.
  void Spend(const TPeerAddress& address, std::uint64_t who, std::size_t bytes, TTime now, double rate);
  /// What the address has spent lately, faded by its age.
  double Usage(const TPeerAddress& address, TTime now) const;
  /// What the address's connection `who` has spent lately, faded by its age.
  double Usage(const TPeerAddress& address, std::uint64_t who, TTime now) const;
  /// True when the address has lately spent less than an equal share of the rate among
  /// the addresses spending any, itself included: its line may go even while the budget
  /// is spent, and the heavier addresses repay the debt by waiting longer. The addresses
  /// under their share together spend no more than the rate; the debt those near their
  /// share may run up is one burst, and those far under it (kQuietPartOfShare) go
  /// regardless, so the bound holds within a few seconds' worth. An address past its share
  /// divides it among its connections that spend: one that has spent less than its part
  /// goes too, within the same debt, so a heavy sender holds up nobody else behind its
  /// address; its own spending makes it wait the longer.
  bool UnderFairShare(const TPeerAddress& address, std::uint64_t who, TTime now, double rate);

private:
  struct TUsage {
    double FBytes = 0;
    TTime FWhen;
    TConnectionShares FConnections{kUsageHalfLifeSeconds, 1.0};
  };
  void Refill(TTime now, double rate);
  static double Faded(const TUsage& usage, TTime now);
  /// Addresses whose spending has not yet faded away, counted at most every kRecountEvery.
  std::size_t Spenders(TTime now);

  TTime FLast;
  /// Full at whatever burst is in force when first used.
  double FBytes = 0;
  bool FStarted = false;
  std::unordered_map<TPeerAddress, TUsage> FUsage;
  std::size_t FSpenders = 0;
  TTime FCounted;
  bool FEverCounted = false;
};
