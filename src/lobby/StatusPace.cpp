#include "lobby/StatusPace.h"

#include <algorithm>

void TStatusPace::ListSent(TTime now, std::size_t bytes, double bytesPerSecond, bool event) {
  // What earlier lists still owe drains at the rate; a list sent before it has drained
  // (the periodic one) adds to it rather than starting afresh.
  const double drained = std::max(0.0, std::chrono::duration<double>(now - FOwedAt).count()) * bytesPerSecond;
  FOwedBytes = std::max(0.0, FOwedBytes - drained) + static_cast<double>(bytes);
  FOwedAt = std::max(FOwedAt, now);
  if (event)
    FLastEventList = now;
}

TStatusPace::TTime TStatusPace::WindowEnd(std::chrono::milliseconds coalesce, double bytesPerSecond) const {
  // The rate in force decides, so a raised rate shortens a window already open.
  const auto atRate = std::chrono::microseconds(static_cast<long long>(FOwedBytes / bytesPerSecond * 1e6));
  return std::max(FLastEventList + coalesce, FOwedAt + atRate);
}
