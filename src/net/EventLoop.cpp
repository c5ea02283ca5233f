#include "net/EventLoop.h"

#include "net/Connection.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>

TEventLoop::TEventLoop(boost::asio::io_context& io) : FIo(io) {}

void TEventLoop::RunEvent(const std::function<void()>& event) {
  ++FDepth;
  try {
    event();
  } catch (const std::exception& error) {
    Report(error);
  } catch (...) {
    Report(std::runtime_error("unknown error"));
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
  PostPass();
}

void TEventLoop::PostPass() {
  // Posted behind the events that are ready now: a chat line from each of ten senders
  // then reaches each user in one write instead of ten.
  boost::asio::post(FIo, [this, life = std::weak_ptr<int>(FLife)] {
    if (!life.expired())
      RunPass(true);
  });
}

void TEventLoop::FlushNow() {
  if (FDepth == 0)
    RunPass(false);
}

void TEventLoop::KeepUntilEventEnd(std::shared_ptr<TConnection> connection) {
  FGraveyard.push_back(std::move(connection));
}

void TEventLoop::RunPass(bool yield) {
  // Closes run departures that queue more output and may fail more writes: go round
  // until nothing is left. The depth guard makes those departures part of the pass.
  ++FDepth;
  for (;;) {
    if (FFlushingIndex == FFlushing.size()) {
      if (FFlushing.empty() && !FPendingFlush.empty()) {
        FFlushing.swap(FPendingFlush);
        continue;
      }
      // Every write of this round is done (or there was none): now the closes.
      FFlushing.clear();
      FFlushingIndex = 0;
      std::vector<std::shared_ptr<TConnection>> close;
      close.swap(FPendingClose);
      for (auto& connection : close) {
        try {
          connection->Close();
        } catch (const std::exception& error) {
          Report(error);
        }
      }
      if (FPendingFlush.empty() && FPendingClose.empty())
        break;
      continue;
    }
    const std::size_t end = yield ? std::min(FFlushing.size(), FFlushingIndex + kPassStretch) : FFlushing.size();
    while (FFlushingIndex < end)
      FFlushing[FFlushingIndex++]->Flush();
    if (FFlushingIndex < FFlushing.size()) {
      // A long pass: what became ready meanwhile runs first, and the lines it queues
      // join the connections not yet written.
      --FDepth;
      PostPass();
      return;
    }
  }
  --FDepth;
  FPassScheduled = false;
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

void TEventLoop::Report(const std::exception& error) {
  if (OnError)
    OnError(error);
  else
    std::cerr << "error: " << error.what() << '\n';
}
