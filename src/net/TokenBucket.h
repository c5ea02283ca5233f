#pragma once
#include <algorithm>
#include <chrono>

/// A rate with a burst: Take succeeds while tokens are left; they come back at the rate,
/// up to the burst. The rate and burst are given at each use, so a change of setting
/// applies at once.
class TTokenBucket {
public:
  using TTime = std::chrono::steady_clock::time_point;

  /// Starts full.
  explicit TTokenBucket(TTime now) : FLast(now) {}

  /// Takes one token when one is there.
  bool Take(TTime now, double rate, double burst) {
    Refill(now, rate, burst);
    if (FTokens < 1.0)
      return false;
    FTokens -= 1.0;
    return true;
  }
  /// The time until the next token comes (zero when one is there).
  std::chrono::milliseconds UntilNext(TTime now, double rate, double burst) {
    Refill(now, rate, burst);
    if (FTokens >= 1.0)
      return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<long long>((1.0 - FTokens) / rate * 1000.0) + 1);
  }
  /// True when it is back to its burst: it can be forgotten without changing anything.
  bool Full(TTime now, double rate, double burst) {
    Refill(now, rate, burst);
    return FTokens >= burst;
  }

private:
  void Refill(TTime now, double rate, double burst) {
    if (FTokens < 0)
      FTokens = burst;
    const double elapsed = std::chrono::duration<double>(now - FLast).count();
    FLast = now;
    FTokens = std::min(burst, FTokens + std::max(0.0, elapsed) * rate);
  }

  TTime FLast;
  /// Negative until first used: it then starts full at whatever burst is in force.
  double FTokens = -1.0;
};
