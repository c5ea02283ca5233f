/*
 * Samples the event loop's lag with a timer whose handler records the delay and arms the next
 * tick. Each Start makes a new FLife token, and a handler holds it weakly to learn whether its run
 * is over.
 */
#include "metrics/LoopLagProbe.h"

#include "metrics/MetricsRegistry.h"
#include "net/EventLoop.h"

std::vector<double> TLoopLagProbe::Buckets() {
  return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};
}

TLoopLagProbe::TLoopLagProbe(TEventLoop& loop, TMetricsRegistry& registry, std::chrono::milliseconds interval)
    : FLoop(loop),
      FLag(registry.AddHistogram("lobbyd_event_loop_lag_seconds", "Time a ready event waited for the event loop, in seconds.", Buckets())),
      FInterval(interval),
      FTimer(loop.Context()) {}

TLoopLagProbe::~TLoopLagProbe() { Stop(); }

void TLoopLagProbe::Start() {
  Stop();
  FLife = std::make_shared<int>(0);
  Arm(std::chrono::steady_clock::now() + FInterval);
}

void TLoopLagProbe::Stop() {
  // Cancelling cannot recall a handler that is already queued with success; the dropped token
  // makes that one return before it touches the probe.
  FLife.reset();
  FTimer.cancel();
}

void TLoopLagProbe::Arm(std::chrono::steady_clock::time_point due) {
  FTimer.expires_at(due);
  FTimer.async_wait([this, due, life = std::weak_ptr<int>(FLife)](boost::system::error_code ec) {
    if (ec || life.expired())
      return;
    auto now = std::chrono::steady_clock::now();
    FLoop.RunEvent([&] { FLag.Observe(std::chrono::duration<double>(now - due).count()); });
    // A tick due at 100 ms that runs at 350 ms records 0.25 s, and the next is due at 450 ms.
    Arm(now + FInterval);
  });
}
