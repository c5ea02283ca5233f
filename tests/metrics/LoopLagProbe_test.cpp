#include "metrics/LoopLagProbe.h"
#include "metrics/MetricsRegistry.h"
#include "net/EventLoop.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

TMetricSeries LagSeries(const TMetricsRegistry& registry) {
  for (const TMetricFamily& family : registry.Collect())
    if (family.FName == "lobbyd_event_loop_lag_seconds" && family.FSeries.size() == 1)
      return family.FSeries[0];
  ADD_FAILURE() << "no lag histogram";
  return {};
}

// A handler that holds the loop makes the next tick late by about as long: the lag is at
// least the time held past when the tick was due. Only lower bounds: a slow machine can
// only make lags longer.
TEST(LoopLagProbe, AHeldLoopShowsAsLagAndStoppingStopsTheTicks) {
  boost::asio::io_context io;
  TEventLoop loop(io);
  TMetricsRegistry registry;
  TLoopLagProbe probe(loop, registry, 10ms);
  EXPECT_EQ(LagSeries(registry).FCount, 0u) << "nothing before Start";
  probe.Start();

  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (LagSeries(registry).FCount < 3 && std::chrono::steady_clock::now() < deadline)
    io.run_for(5ms);
  ASSERT_GE(LagSeries(registry).FCount, 3u);
  const TMetricSeries idle = LagSeries(registry);

  boost::asio::post(io, [] { std::this_thread::sleep_for(300ms); });
  while (LagSeries(registry).FCount < idle.FCount + 2 && std::chrono::steady_clock::now() < deadline)
    io.run_for(5ms);
  const TMetricSeries held = LagSeries(registry);
  ASSERT_GE(held.FCount, idle.FCount + 2);
  EXPECT_GE(held.FSum - idle.FSum, 0.28);
  // Buckets: ..., le=0.1 is index 7, le=0.25 index 8; the held tick lies above 0.25.
  const auto& bounds = TLoopLagProbe::Buckets();
  ASSERT_EQ(bounds[8], 0.25);
  EXPECT_GE(held.FCount - held.FBucketCounts[8], idle.FCount - idle.FBucketCounts[8] + 1) << "the held tick lies above 0.25 s";

  probe.Stop();
  const std::uint64_t stopped = LagSeries(registry).FCount;
  io.run_for(50ms);
  EXPECT_EQ(LagSeries(registry).FCount, stopped);
}

}  // namespace
