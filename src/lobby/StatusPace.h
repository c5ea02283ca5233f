#pragma once
#include <chrono>
#include <cstddef>

/// When the next whole status list to every user may go: the lists of events within
/// StatusCoalesceMs of the last one are gathered, and every list takes its own bytes'
/// time of the status rate, so a large lobby's list holds the next one back until it
/// has gone at that rate. The periodic list goes whatever the window, but its bytes take
/// their time of the rate too: the event lists after it wait for what it used of the
/// link. Pure arithmetic: the caller gives the time and the knobs in force.
class TStatusPace {
public:
  using TTime = std::chrono::steady_clock::time_point;

  /// A list of this many bytes went to every user at now; only an event's list starts
  /// the coalescing window.
  void ListSent(TTime now, std::size_t bytes, double bytesPerSecond, bool event);
  /// When the window ends: coalesce after the last event's list, or once the lists sent
  /// so far have gone at the rate (to the microsecond below, so a small list at a high
  /// rate opens none), whichever is later.
  TTime WindowEnd(std::chrono::milliseconds coalesce, double bytesPerSecond) const;
  bool Within(TTime now, std::chrono::milliseconds coalesce, double bytesPerSecond) const {
    return now < WindowEnd(coalesce, bytesPerSecond);
  }

private:
  TTime FLastEventList{};
  /// Bytes of the lists sent not yet gone at the rate, as of FOwedAt.
  double FOwedBytes = 0;
  TTime FOwedAt{};
};
