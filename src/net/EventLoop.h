#pragma once
#include "net/Delay.h"
#include "net/Frame.h"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TConnection;

/// The one event loop of the server: runs each event to its end; what the events of one
/// turn of the loop queued is written once all of them have run (one gathered write per
/// connection however many messages it got), then the closes they caused run (which may
/// queue more). A pass over many connections lets the events that became ready meanwhile
/// run between its stretches, so what they queue still goes out with the connections the
/// pass has not reached yet. A round writes the connections of addresses holding fewer
/// connections first, and each connection once, so it ends however busy the loop is.
/// While the loop is busy, a connection whose address holds others waits for the next turn
/// of the crowd, every kCrowdedWriteEvery: its lines gather into one write, and a crowd
/// behind a few addresses costs the loop a write per interval each, not one per line.
/// Single-threaded: every handler runs on the thread that runs the io_context.
class TEventLoop {
public:
  explicit TEventLoop(boost::asio::io_context& io);
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  boost::asio::io_context& Context() { return FIo; }

  /// Runs one event. An exception that leaves it is reported through OnError and the
  /// loop goes on; output queued during the event leaves when the events that are ready
  /// now have all run. Nested calls join the outer event.
  void RunEvent(const std::function<void()>& event);

  /// Writes everything queued and runs the pending closes now (tests, shutdown).
  void FlushNow();

  /// Called by a connection whose queue gained bytes during the current event.
  void ScheduleFlush(std::shared_ptr<TConnection> connection);
  /// Called by a connection that must close at the end of the current event
  /// (its write failed or its queue passed the bound).
  void ScheduleClose(std::shared_ptr<TConnection> connection);
  /// Keeps a closed connection alive until the current event has ended.
  void KeepUntilEventEnd(std::shared_ptr<TConnection> connection);

  bool InEvent() const { return FDepth > 0; }

  /// Connections a pass writes before it lets ready events in.
  static constexpr std::size_t kPassStretch = 128;
  /// While busy, how often the connections that share their address are written. The
  /// loop is busy from a round too long for one stretch until a whole interval has passed
  /// without one.
  static constexpr std::chrono::milliseconds kCrowdedWriteEvery{20};
  /// Tests stretch or shorten the interval to see who waits.
  void SetCrowdedWriteEvery(std::chrono::milliseconds every) { FCrowdedWriteEvery = every; }

  /// Queue storage of connections that have drained, lent to the next one that needs a
  /// queue: a broadcast then allocates nothing per recipient, and an idle connection
  /// still holds no storage of its own.
  void LendQueue(std::vector<TFrame>& queue);
  /// Takes back a drained connection's storage (bounded), leaving the queue empty.
  void ReturnQueue(std::vector<TFrame>& queue);

  /// Where errors that leave an event go (the operator's view).
  std::function<void(const std::exception& error)> OnError;

private:
  /// Writes and closes what is pending; with yield, a stretch at a time.
  void RunPass(bool yield);
  void PostPass();
  void Report(const std::exception& error);
  void SchedulePass();

  boost::asio::io_context& FIo;
  int FDepth = 0;
  std::vector<std::shared_ptr<TConnection>> FPendingFlush;
  struct TQueuedFlush {
    /// Connections from the same address: the fewer, the sooner written.
    std::size_t FRank;
    std::shared_ptr<TConnection> FConnection;
  };
  /// Moves what was queued since into the round under way, in rank order, unless the
  /// round has already written it, or it shares its address and its turn has not come.
  void JoinRound();
  /// A round had to let events in: the crowd waits for its turns from now on.
  void NoteBusy();
  /// Starts the wait for the crowd's next turn unless it is under way.
  void ArmCrowdedTimer();
  /// The crowd's turn: what it holds goes to the next pass, and the loop is no longer
  /// busy once a whole interval went by without a long round.
  void OnCrowdedTurn();
  /// Hands the connections held back for their turn to the next pass.
  void ReleaseCrowded();
  /// The connections of the round under way, written up to FFlushingIndex.
  std::vector<TQueuedFlush> FFlushing;
  std::size_t FFlushingIndex = 0;
  /// Counts the rounds; a connection notes the one that last wrote it.
  std::uint64_t FRound = 1;
  std::chrono::milliseconds FCrowdedWriteEvery = kCrowdedWriteEvery;
  bool FBusy = false;
  bool FLongRoundSinceTurn = false;
  /// Connections of shared addresses waiting for the crowd's next turn, and its timer.
  std::vector<std::shared_ptr<TConnection>> FCrowded;
  TDelay FCrowdTurnDelay{*this};
  std::vector<std::shared_ptr<TConnection>> FPendingClose;
  std::vector<std::shared_ptr<TConnection>> FGraveyard;
  bool FPassScheduled = false;
  std::vector<std::vector<TFrame>> FSpareQueues;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
