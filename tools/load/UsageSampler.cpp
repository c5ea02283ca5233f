/*
 * Polls the server's memory and descriptor use on a background thread and raises two atomic peaks,
 * which TakePeak reads and restarts without a lock. The run is held by reference, so it must
 * outlive the sampler.
 */
#include "load/UsageSampler.h"

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

TUsageSampler::TUsageSampler(const TLobbyRun& run) : FRun(run) {
  const TServerSample now = Now();
  FPeakRss = now.FRssBytes;
  FPeakDescriptors = now.FDescriptors;
  FThread = std::thread([this] { Run(); });
}

TUsageSampler::~TUsageSampler() {
  // The loop may be asleep when this is set, so the join can take about 50 ms.
  FStop = true;
  FThread.join();
}

TServerSample TUsageSampler::Now() const { return {FRun.ServerUsage().FRssBytes, FRun.ServerDescriptors()}; }

TServerSample TUsageSampler::TakePeak() {
  const TServerSample now = Now();
  // With 80 stored and 90 now, returns 90 and starts the new span at 90.
  return {std::max(FPeakRss.exchange(now.FRssBytes), now.FRssBytes), std::max(FPeakDescriptors.exchange(now.FDescriptors), now.FDescriptors)};
}

void TUsageSampler::Run() {
  while (!FStop) {
    const TServerSample now = Now();
    // Raise the peaks; a TakePeak in between only ever lowers them to a real sample.
    for (std::uint64_t peak = FPeakRss; now.FRssBytes > peak && !FPeakRss.compare_exchange_weak(peak, now.FRssBytes);) {
    }
    // A failed exchange reloads peak, so the comparison is made afresh.
    for (std::size_t peak = FPeakDescriptors; now.FDescriptors > peak && !FPeakDescriptors.compare_exchange_weak(peak, now.FDescriptors);) {
    }
    std::this_thread::sleep_for(50ms);
  }
}
