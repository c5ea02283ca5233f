/*
 * Chains one-shot waits on absolute due times, so handling a tick late does not shift the ones
 * after it unless a whole interval was missed.
 */
#include "net/Timer.h"

#include "net/EventLoop.h"

TTimer::TTimer(TEventLoop& loop, std::chrono::milliseconds interval, std::function<void()> onTimer)
    : FLoop(loop), FInterval(interval), FOnTimer(std::move(onTimer)), FTimer(loop.Context()) {}

TTimer::~TTimer() { Stop(); }

void TTimer::Start() {
  Stop();
  FLife = std::make_shared<int>(0);
  FNext = std::chrono::steady_clock::now() + FInterval;
  Arm();
}

void TTimer::Stop() {
  FLife.reset();
  FTimer.cancel();
}

void TTimer::Arm() {
  FTimer.expires_at(FNext);
  FTimer.async_wait([this, life = std::weak_ptr<int>(FLife)](boost::system::error_code ec) {
    // Cancelling cannot recall a completion already queued as a success; the expired token stops
    // that one before it touches the timer.
    if (ec || life.expired())
      return;
    auto now = std::chrono::steady_clock::now();
    FNext += FInterval;
    if (FNext <= now)
      FNext = now + FInterval;
    // Armed before the callback runs, so a Stop inside the callback cancels this wait.
    Arm();
    FLoop.RunEvent(FOnTimer);
  });
}
