#pragma once
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

class TEventLoop;

/// A one-shot timer: runs its callback as an event of the loop once the time has passed,
/// unless cancelled or started anew first. Destroying it cancels it.
class TDelay {
public:
  explicit TDelay(TEventLoop& loop);
  ~TDelay();
  TDelay(const TDelay&) = delete;
  TDelay& operator=(const TDelay&) = delete;

  void Start(std::chrono::milliseconds after, std::function<void()> onDue);
  void Cancel();
  bool Pending() const { return FPending; }

private:
  TEventLoop& FLoop;
  boost::asio::steady_timer FTimer;
  std::function<void()> FOnDue;
  bool FPending = false;
  /// Each start gets its own life, so a wait cancelled by a restart cannot run the new callback.
  std::shared_ptr<int> FLife;
};
