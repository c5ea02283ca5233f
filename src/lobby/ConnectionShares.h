#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

/// What each connection of one peer address has used lately of something the address
/// has to share among them (turns of its message rate, bytes of the broadcast budget),
/// each use fading by its age, and which of them share it now: those whose use has not
/// faded away, and those that asked lately and had to wait before they used any.
/// Connections are named by their ids, which are never reused. Pure arithmetic: the
/// caller gives the time.
class TConnectionShares {
public:
  using TTime = std::chrono::steady_clock::time_point;
  /// A connection that had to wait counts as sharing for this long, though it used nothing.
  static constexpr std::chrono::milliseconds kAskedLately{1000};

  /// A use counts half as much halfLifeSeconds later, and nothing once below faded.
  TConnectionShares(double halfLifeSeconds, double faded) : FHalfLife(halfLifeSeconds), FFaded(faded) {}

  void Used(std::uint64_t who, double amount, TTime now);
  /// The connection asked for its turn and has to wait: it shares from now on.
  void Asked(std::uint64_t who, TTime now);
  /// What the connection used lately, faded by its age.
  double Use(std::uint64_t who, TTime now) const;
  /// The connections sharing now, other than who, that go before it: those that used
  /// less lately, and among those that used as little (new ones), those that began to
  /// wait earlier.
  std::size_t Lighter(std::uint64_t who, TTime now) const;
  /// The connections sharing now, who counted whether or not it is among them.
  std::size_t Sharing(std::uint64_t who, TTime now) const;
  /// Forgets the connections that no longer share (a closed one fades away the same
  /// way); true when none is left. The list is never longer than the connections that
  /// used some or asked within the last few half-lives.
  bool Prune(TTime now);

private:
  struct TSharer {
    std::uint64_t FWho = 0;
    double FUse = 0;
    TTime FWhen;
    /// When it last asked, and when its present wait began (TTime::max() when it has used
    /// its turn since).
    TTime FAsked;
    TTime FWaitSince = TTime::max();
  };
  /// True when a goes before b.
  bool Before(const TSharer& a, const TSharer& b, TTime now) const;
  double Faded(const TSharer& sharer, TTime now) const;
  bool Shares(const TSharer& sharer, TTime now) const;
  TSharer& Find(std::uint64_t who, TTime now);

  double FHalfLife;
  double FFaded;
  std::vector<TSharer> FSharers;
};
