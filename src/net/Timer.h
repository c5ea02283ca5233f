#pragma once
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

class TEventLoop;

/// A periodic timer: ticks every Interval from its start until it is destroyed. A tick
/// that falls due while the loop is busy is delivered once, late; missed ticks are not
/// made up.
class TTimer {
public:
  TTimer(TEventLoop& loop, std::chrono::milliseconds interval, std::function<void()> onTimer);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  void Start();
  void Stop();
  bool Running() const { return FLife != nullptr; }
  std::chrono::milliseconds Interval() const { return FInterval; }

private:
  void Arm();

  TEventLoop& FLoop;
  std::chrono::milliseconds FInterval;
  std::function<void()> FOnTimer;
  boost::asio::steady_timer FTimer;
  std::chrono::steady_clock::time_point FNext;
  std::shared_ptr<int> FLife;
};
