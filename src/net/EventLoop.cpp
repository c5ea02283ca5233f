#include "net/EventLoop.h"

#include "net/Connection.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <iostream>

TEventLoop::TEventLoop(boost::asio::io_context& io) : FIo(io) {}

void TEventLoop::RunEvent(const std::function<void()>& event) {
  ++FDepth;
  try {
    event();
  } catch (const std::exception& error) {
    Report(error.what());
  } catch (...) {
    Report("unknown error");
  }
  if (--FDepth == 0)
    SchedulePass();
}

void TEventLoop::ScheduleFlush(std::shared_ptr<TConnection> connection) {
  FPendingFlush.push_back(std::move(connection));
  if (FDepth == 0)
    SchedulePass();
}

void TEventLoop::ScheduleClose(std::shared_ptr<TConnection> connection) {
  FPendingClose.push_back(std::move(connection));
  if (FDepth == 0)
    SchedulePass();
}

void TEventLoop::SchedulePass() {
  if (FPassScheduled || (FPendingFlush.empty() && FPendingClose.empty() && FGraveyard.empty()))
    return;
  FPassScheduled = true;
  // Posted behind the events that are ready now: a chat line from each of ten senders
  // then reaches each user in one write instead of ten.
  boost::asio::post(FIo, [this, life = std::weak_ptr<int>(FLife)] {
    if (life.expired())
      return;
    FPassScheduled = false;
    EndEvent();
  });
}

void TEventLoop::FlushNow() {
  if (FDepth == 0)
    EndEvent();
}

void TEventLoop::KeepUntilEventEnd(std::shared_ptr<TConnection> connection) {
  FGraveyard.push_back(std::move(connection));
}

void TEventLoop::EndEvent() {
  // Closes run departures that queue more output and may fail more writes: go round
  // until nothing is left. The depth guard makes those departures part of this event.
  ++FDepth;
  while (!FPendingFlush.empty() || !FPendingClose.empty()) {
    std::vector<std::shared_ptr<TConnection>> flush;
    flush.swap(FPendingFlush);
    for (auto& connection : flush)
      connection->Flush();
    std::vector<std::shared_ptr<TConnection>> close;
    close.swap(FPendingClose);
    for (auto& connection : close) {
      try {
        connection->Close();
      } catch (const std::exception& error) {
        Report(error.what());
      }
    }
  }
  --FDepth;
  FGraveyard.clear();
}

void TEventLoop::LendQueue(std::vector<TFrame>& queue) {
  if (FSpareQueues.empty() || queue.capacity() > 0)
    return;
  queue.swap(FSpareQueues.back());
  FSpareQueues.pop_back();
}

void TEventLoop::ReturnQueue(std::vector<TFrame>& queue) {
  // Enough for every connection of a large lobby; an unusually long queue is not kept.
  constexpr std::size_t kMaxSpares = 4096;
  constexpr std::size_t kMaxSpareCapacity = 256;
  queue.clear();
  if (queue.capacity() > 0 && queue.capacity() <= kMaxSpareCapacity && FSpareQueues.size() < kMaxSpares)
    FSpareQueues.push_back(std::move(queue));
  std::vector<TFrame>().swap(queue);
}

void TEventLoop::Report(const std::string& text) {
  if (OnError)
    OnError(text);
  else
    std::cerr << "error: " << text << '\n';
}
