#pragma once
#include "load/LoadClient.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

/// The server's resident memory and open descriptors at one moment.
struct TServerSample {
  std::uint64_t FRssBytes = 0;
  std::size_t FDescriptors = 0;
};

/// Samples the server every 50 ms in a thread of its own and keeps the largest figures,
/// so a peak between two looks of the tool's own loop is not missed.
class TUsageSampler {
public:
  explicit TUsageSampler(const TLobbyRun& run);
  ~TUsageSampler();
  TUsageSampler(const TUsageSampler&) = delete;
  TUsageSampler& operator=(const TUsageSampler&) = delete;

  /// The figures now, read directly.
  TServerSample Now() const;
  /// The largest figures since the last call (or since the start); starts a new span.
  TServerSample TakePeak();

private:
  void Run();
  const TLobbyRun& FRun;
  std::atomic<bool> FStop{false};
  std::atomic<std::uint64_t> FPeakRss{0};
  std::atomic<std::size_t> FPeakDescriptors{0};
  std::thread FThread;
};
