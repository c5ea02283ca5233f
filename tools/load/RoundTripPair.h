#pragma once
#include "load/LoadClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

/// Two users of addresses of their own (127.<subnet>.0.1 and .2) on a running server: both
/// chat at a steady rate, and the second times the round trips of its own lines (to the
/// server and back to itself), so every figure is the event loop's delay of a chat line.
class TRoundTripPair {
public:
  /// Chat lines a second from each user.
  static constexpr double kLinesPerSecond = 50;
  /// Settings that keep the server's per-connection rate from ever holding a line back,
  /// so every delay measured is the loop's own.
  static constexpr const char* kSettings = "MessageRate=1000\r\n";

  /// Logs both in; throws when they cannot.
  TRoundTripPair(TLobbyRun& run, unsigned subnet);

  struct TPhase {
    std::vector<double> FRoundTrips;
    /// The timer's lines that had not come back 10 s after the phase.
    int FLost = 0;
  };
  /// Chats for the duration; onTick(time into the phase) runs between reads, every
  /// millisecond or so.
  TPhase Run(std::chrono::milliseconds duration, const std::function<void(std::chrono::steady_clock::duration)>& onTick);
  /// Reads what comes to the two until the condition holds or the time is up.
  bool Wait(std::chrono::milliseconds timeout, const std::function<bool()>& condition) { return FRun.Poll(FUsers, timeout, condition); }

private:
  TLobbyRun& FRun;
  std::vector<std::unique_ptr<TLoadClient>> FUsers;
};

double Largest(const std::vector<double>& values);
