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
  if (FDepth != 0)
    return;
  FBusy = false;
  ReleaseCrowded();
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
    JoinRound();
    if (FFlushingIndex == FFlushing.size()) {
      // Every write of this round is done (or there was none): now the closes.
      FFlushing.clear();
      FFlushingIndex = 0;
      ++FRound;
      std::vector<std::shared_ptr<TConnection>> close;
      close.swap(FPendingClose);
      for (auto& connection : close) {
        try {
          // What a connection held back for its turn still goes before its close.
          connection->Flush();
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
    while (FFlushingIndex < end) {
      TConnection& connection = *FFlushing[FFlushingIndex++].FConnection;
      connection.FFlushedInRound = FRound;
      connection.Flush();
    }
    if (FFlushingIndex < FFlushing.size()) {
      // A long pass: what became ready meanwhile runs first, and the lines it queues
      // join the connections not yet written, in their place by rank.
      NoteBusy();
      --FDepth;
      PostPass();
      return;
    }
  }
  --FDepth;
  FPassScheduled = false;
  FGraveyard.clear();
}

void TEventLoop::JoinRound() {
  // A connection already written in this round waits for the next: each round writes a
  // connection once, so it ends, and the closes behind it run, however busy the loop.
  const auto later = std::stable_partition(FPendingFlush.begin(), FPendingFlush.end(),
                                           [round = FRound](const auto& connection) { return connection->FFlushedInRound != round; });
  if (later == FPendingFlush.begin())
    return;
  FFlushing.erase(FFlushing.begin(), FFlushing.begin() + static_cast<std::ptrdiff_t>(FFlushingIndex));
  FFlushingIndex = 0;
  const std::size_t waiting = FFlushing.size();
  for (auto it = FPendingFlush.begin(); it != later; ++it) {
    TConnection& connection = **it;
    const std::size_t rank = connection.ConnectionsFromItsAddress();
    if (FBusy && rank > 1 && !connection.FCrowdTurn && !connection.CloseRequested()) {
      FCrowded.push_back(std::move(*it));
      continue;
    }
    connection.FCrowdTurn = false;
    FFlushing.push_back({rank, std::move(*it)});
  }
  FPendingFlush.erase(FPendingFlush.begin(), later);
  if (!FCrowded.empty())
    ArmCrowdedTimer();
  // Those from addresses holding fewer connections are written first: under load a crowd
  // behind one address waits behind everybody else, not the other way round.
  const auto byRank = [](const TQueuedFlush& a, const TQueuedFlush& b) { return a.FRank < b.FRank; };
  const auto joined = FFlushing.begin() + static_cast<std::ptrdiff_t>(waiting);
  std::stable_sort(joined, FFlushing.end(), byRank);
  std::inplace_merge(FFlushing.begin(), joined, FFlushing.end(), byRank);
}

void TEventLoop::NoteBusy() {
  FBusy = true;
  FLongRoundSinceTurn = true;
  ArmCrowdedTimer();
}

void TEventLoop::ArmCrowdedTimer() {
  if (!FCrowdTurnDelay.Pending())
    FCrowdTurnDelay.Start(FCrowdedWriteEvery, [this] { OnCrowdedTurn(); });
}

void TEventLoop::OnCrowdedTurn() {
  if (!FLongRoundSinceTurn)
    FBusy = false;
  FLongRoundSinceTurn = false;
  ReleaseCrowded();
  // Busy still: the next turn decides whether it has ended.
  if (FBusy)
    ArmCrowdedTimer();
}

void TEventLoop::ReleaseCrowded() {
  if (FCrowded.empty())
    return;
  for (auto& connection : FCrowded) {
    connection->FCrowdTurn = true;
    FPendingFlush.push_back(std::move(connection));
  }
  FCrowded.clear();
  SchedulePass();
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
