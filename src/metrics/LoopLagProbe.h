#pragma once
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <vector>

class TEventLoop;
class THistogram;
class TMetricsRegistry;

/// Measures how long a ready event waits before the loop runs it: a timer falls due at
/// every interval, and the time from when it was due to when its handler runs goes into
/// lobbyd_event_loop_lag_seconds. A busy loop shows as a long lag; a tick that comes late
/// is not made up, the next one is due an interval after it ran.
class TLoopLagProbe {
public:
  static constexpr std::chrono::milliseconds kDefaultInterval{100};
  /// From half a millisecond (the timer's own noise) to seconds (a stalled server).
  static std::vector<double> Buckets();

  /// Adds the histogram to the registry; the probe runs from Start() on.
  TLoopLagProbe(TEventLoop& loop, TMetricsRegistry& registry, std::chrono::milliseconds interval = kDefaultInterval);
  ~TLoopLagProbe();
  TLoopLagProbe(const TLoopLagProbe&) = delete;
  TLoopLagProbe& operator=(const TLoopLagProbe&) = delete;

  /// Arms the first tick an interval from now (again from now if already running).
  void Start();
  /// No tick runs after this returns.
  void Stop();

private:
  void Arm(std::chrono::steady_clock::time_point due);

  TEventLoop& FLoop;
  THistogram& FLag;
  std::chrono::milliseconds FInterval;
  boost::asio::steady_timer FTimer;
  std::shared_ptr<int> FLife;
};
