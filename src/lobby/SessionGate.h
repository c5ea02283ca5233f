#pragma once
#include "framing/Framing.h"
#include "lobby/AddressShares.h"
#include "lobby/BroadcastBudget.h"
#include "lobby/CommandTable.h"
#include "net/Delay.h"
#include "net/PeerAddress.h"
#include "net/TokenBucket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TConnection;
class TEventLoop;
class TLobbySession;
class TMemoryBudget;
struct TLimits;
struct TLobbyStats;

/// What the gate asks of the protocol behind it.
struct TSessionGateHooks {
  /// The row of a message (at least its fields 0 and 1 are there to read, when it has
  /// them): its cost and its handler; null for a message that costs a plain message and is
  /// dropped after its turn. The protocol may choose the row by its sender. A handler may
  /// throw: the rest of that read is then abandoned.
  std::function<const TCommand*(const TFields& fields, const TConnection& connection)> Route;
  /// Held messages have had their turn in an event of their own.
  std::function<void()> OnResumed;
};

/// Flow control between the lobby's connections and its handlers: cuts what a connection
/// sends into complete messages within the line bound, splits each into its fields, finds
/// its row (TCommand) and takes the row's cost before the row's handler runs: every
/// message a turn of the connection's message rate and of its address's, a login also of
/// its address's login rate, a broadcast also of the lobby's broadcast budget (an address's
/// rates and its part of the budget shared fairly among its connections); it charges
/// that budget with the bytes a handler reports it broadcast. What has no turn yet waits,
/// with the connection's reads, until it has. A handler may suspend its session: what the
/// connection sends then takes its turn and waits behind it until the session is resumed.
/// Tells the memory budget what each connection holds. What it keeps of a connection is
/// the connection's TLobbySession, one queue of held messages for both waits. Nothing is
/// reordered: once one message waits, later ones wait behind it. A broadcast whose address
/// has spent less than its share of the budget goes at once; when others wait for the
/// budget, the one whose address has spent the least of it lately goes next: a crowd of
/// heavy senders waits, a quiet user does not; among the connections of one address, the
/// one that has spent the least of it lately goes first, and one that keeps within its part
/// of its address's share is held behind none of the others. The gate knows no command word.
class TSessionGate {
public:
  static constexpr std::string_view kClosedLineTooLong = "line too long";
  static constexpr std::string_view kClosedHeldTooMuch = "messages held behind a login";
  /// Messages held behind a suspended session beyond this many bytes close the connection.
  static constexpr std::size_t kMaxHeldWhileSuspended = 1u << 20;
  /// A connection may send three seconds' worth of messages at once.
  static constexpr double kMessageBurstSeconds = 3;
  /// An address may log in five seconds' worth of times at once.
  static constexpr double kLoginBurstSeconds = 5;
  /// Broadcasts that wait for the broadcast budget go in batches at most this often: a
  /// batch costs every user one write instead of one a line, and a crowd held to the
  /// budget costs the server a few times less.
  static constexpr std::chrono::milliseconds kBroadcastBatchEvery{20};

  /// The limits are read at each use, so a reload applies to the next message.
  TSessionGate(TEventLoop& loop, const TLimits& limits, TMemoryBudget& budget, TLobbyStats& stats, TSessionGateHooks hooks);
  ~TSessionGate();
  TSessionGate(const TSessionGate&) = delete;
  TSessionGate& operator=(const TSessionGate&) = delete;

  /// Cuts one read into messages and runs those whose turn has come; an overlong
  /// incomplete line closes the connection. May throw what a handler throws.
  void Feed(std::string_view text, TConnection& connection);
  /// What the lobby keeps of the connection, made at its first use.
  TLobbySession& Session(TConnection& connection);
  /// Forgets every connection (the listener dropped them all, and their sessions with them).
  void ForgetAll() { FBroadcastWaiters.clear(); }
  /// Bytes held in incomplete lines and messages waiting for their turn, all connections
  /// together.
  std::size_t CarriedBytes() const { return *FCarried; }
  /// The message being handled suspends its session: what the connection sends from now
  /// on takes its turn and then waits, in order, until Resume with the ticket returned.
  std::uint64_t Suspend(TConnection& connection);
  /// Ends the connection's suspension number ticket: runs finish in an event of its own,
  /// charging the bytes it returns as a handler's, then what waited behind it, one event
  /// per read it came in, until one of those suspends the session again. A finish that
  /// throws abandons the rest of the suspending message's read, as the error would have
  /// without the wait. False, with nothing run, when ticket is not the connection's.
  bool Resume(TConnection& connection, std::uint64_t ticket, const std::function<std::size_t()>& finish);
  /// A line that the lobby sent to every user on behalf of this connection outside any
  /// handler (a departure), this many bytes each: it counts against the broadcast budget,
  /// on the address's account.
  void ChargeBroadcast(const TConnection& connection, std::size_t bytes);

private:
  /// A connection whose broadcast waits for the budget.
  struct TBroadcastWaiter {
    std::weak_ptr<TConnection> FConnection;
    TPeerAddress FAddress;
    std::uint64_t FWho = 0;
  };

  /// Runs the message now if its cost can be taken and nothing waits before it; else it
  /// waits. One that has had its turn waits on behind a suspension.
  void Admit(std::string_view line, TConnection& connection, TLobbySession& session);
  /// Runs the row's handler when the message has the fields it needs, and charges the
  /// bytes it broadcast.
  void Run(const TCommand* command, const TFields& fields, TConnection& connection);
  /// The row of the first message waiting for its turn, found once; fields receives the
  /// message's fields when they were split by this call.
  const TCommand* RouteOfNext(TConnection& connection, TLobbySession& session, std::optional<TFields>& fields);
  /// Takes the cost of a message of this row: the connection's rate and its address's
  /// (and its address's login rate); a broadcast must also have its turn of the budget.
  bool TakeTurn(TCommandCost cost, TConnection& connection, TLobbySession& session);
  std::chrono::milliseconds UntilTurn(TCommandCost cost, const TConnection& connection, TLobbySession& session);
  /// True when a broadcast of this connection may go now; else the connection joins the
  /// waiters for the budget.
  bool BroadcastTurn(TConnection& connection, TLobbySession& session, TTokenBucket::TTime now);
  /// Lets waiting broadcasts through while the budget lasts, the least spending address first.
  void ServeBroadcastWaiters();
  double BroadcastRate() const;
  /// Runs the waiting messages whose turn has come.
  void RunWaiting(const std::weak_ptr<TConnection>& connection);
  /// The first message waiting for its turn has had it, and waits on behind the
  /// suspension; too much held there closes the connection.
  void PassBehindSuspension(TConnection& connection, TLobbySession& session);
  /// Tells the budget what the connection holds, and holds its reads while messages wait.
  void NoteHeld(TConnection& connection, TLobbySession& session);
  double MessageRate() const;
  double LoginRate() const;

  TEventLoop& FLoop;
  const TLimits& FLimits;
  TMemoryBudget& FBudget;
  TLobbyStats& FStats;
  TSessionGateHooks FHooks;
  /// Bytes carried by all sessions, which keep it up to date even as they go.
  std::shared_ptr<std::size_t> FCarried = std::make_shared<std::size_t>(0);
  /// Login rates by peer address, shared fairly by its connections.
  TAddressShares FLoginShares;
  /// Message rates by peer address, shared fairly by its connections.
  TAddressShares FMessageShares;
  TBroadcastBudget FBroadcast;
  /// In the order they began to wait; a connection that has gone is skipped.
  std::deque<TBroadcastWaiter> FBroadcastWaiters;
  /// The waiter whose turn of the budget it is, while it has it.
  const TConnection* FBroadcastTurn = nullptr;
  std::unique_ptr<TDelay> FBroadcastResume;
  /// Numbers the suspensions, so a resumption meant for an earlier one is known.
  std::uint64_t FNextSuspension = 1;
};
