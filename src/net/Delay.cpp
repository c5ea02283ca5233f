/*
 * Runs a steady_timer's callback through RunEvent, unless its life token has expired.
 */
#include "net/Delay.h"

#include "net/EventLoop.h"

TDelay::TDelay(TEventLoop& loop) : FLoop(loop), FTimer(loop.Context()) {}

TDelay::~TDelay() { Cancel(); }

void TDelay::Start(std::chrono::milliseconds after, std::function<void()> onDue) {
  Cancel();
  FOnDue = std::move(onDue);
  FPending = true;
  FLife = std::make_shared<int>(0);
  FTimer.expires_after(after);
  FTimer.async_wait([this, life = std::weak_ptr<int>(FLife)](boost::system::error_code ec) {
    // A wait that finished just before Cancel carries no error; only the expired life stops it.
    if (ec || life.expired())
      return;
    FPending = false;
    // Moved out first, so the callback can call Start without destroying itself.
    auto onDue = std::move(FOnDue);
    FOnDue = nullptr;
    FLoop.RunEvent([&] { onDue(); });
  });
}

void TDelay::Cancel() {
  FLife.reset();
  FPending = false;
  FOnDue = nullptr;
  FTimer.cancel();
}
