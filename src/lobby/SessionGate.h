#pragma once
#include "framing/LineAssembler.h"
#include "lobby/BroadcastBudget.h"
#include "net/AddressBuckets.h"
#include "net/Delay.h"
#include "net/PeerAddress.h"
#include "net/TokenBucket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class TConnection;
class TEventLoop;
class TMemoryBudget;
struct TLimits;
struct TLobbyStats;

/// What the gate hands to the protocol behind it, and asks of it.
struct TSessionGateHooks {
  /// A complete message whose turn has come; messages of one connection come in order.
  /// May throw: the rest of that read is then abandoned.
  std::function<void(std::string_view line, TConnection& connection)> OnMessage;
  /// Bytes the protocol itself holds for the connection (messages behind a waiting login).
  std::function<std::size_t(const TConnection& connection)> HeldBehind;
  /// Held messages have had their turn in an event of their own.
  std::function<void()> OnResumed;
};

/// Flow control between the lobby's connections and its handlers: cuts what a connection
/// sends into complete messages within the line bound, lets them through at the
/// connection's message rate and at its address's (logins also at their address's login
/// rate), and chat lines while the lobby's broadcast budget lasts, and holds the rest,
/// with the connection's reads, until their turn; tells the memory budget what each
/// connection holds. Nothing is reordered: once one message waits, later ones wait behind
/// it. A chat line whose address has spent less than its share of the broadcast budget
/// goes at once; when others wait for the budget, the one whose address has spent the
/// least of it lately goes next: a crowd of heavy senders waits, a quiet user does not.
class TSessionGate {
public:
  static constexpr std::string_view kClosedLineTooLong = "line too long";
  /// A connection may send three seconds' worth of messages at once.
  static constexpr double kMessageBurstSeconds = 3;
  /// An address may log in five seconds' worth of times at once.
  static constexpr double kLoginBurstSeconds = 5;
  /// Chat lines that wait for the broadcast budget go in batches at most this often: a
  /// batch costs every user one write instead of one a line, and a crowd held to the
  /// budget costs the server a few times less.
  static constexpr std::chrono::milliseconds kBroadcastBatchEvery{20};

  /// The limits are read at each use, so a reload applies to the next message.
  TSessionGate(TEventLoop& loop, const TLimits& limits, TMemoryBudget& budget, TLobbyStats& stats, TSessionGateHooks hooks);
  ~TSessionGate();
  TSessionGate(const TSessionGate&) = delete;
  TSessionGate& operator=(const TSessionGate&) = delete;

  /// Cuts one read into messages and passes on those whose turn has come; an overlong
  /// incomplete line closes the connection. May throw what OnMessage throws.
  void Feed(std::string_view text, TConnection& connection);
  /// The connection has gone: what the gate kept of it goes.
  void Forget(TConnection& connection);
  /// Forgets every connection (the listener dropped them all).
  void ForgetAll() {
    FSessions.clear();
    FBroadcastWaiters.clear();
  }
  /// Bytes held in incomplete lines and waiting messages, all connections together.
  std::size_t CarriedBytes() const;
  /// A line made by a user of this connection has gone to every user, this many bytes
  /// each: it counts against the broadcast budget, on the address's account.
  void SpendBroadcast(const TConnection& connection, std::size_t bytes);

private:
  /// What the gate keeps of one connection.
  struct TSession {
    explicit TSession(TTokenBucket::TTime now) : FMessages(now) {}
    TLineAssembler FAssembler;
    /// Complete messages waiting for the connection's rate, oldest first.
    std::deque<std::string> FWaiting;
    std::size_t FWaitingBytes = 0;
    TTokenBucket FMessages;
    /// Runs the waiting messages when their turn comes.
    std::unique_ptr<TDelay> FResume;
    /// The first waiting message is a login already counted as held by its address's rate.
    bool FLoginDelayCounted = false;
    /// The first waiting message is a chat line among those waiting for the broadcast budget.
    bool FBroadcastWaiting = false;
  };
  /// A connection whose chat line waits for the broadcast budget.
  struct TBroadcastWaiter {
    std::weak_ptr<TConnection> FConnection;
    TPeerAddress FAddress;
  };

  TSession& Session(TConnection& connection);
  /// Passes the message on now if its rates allow and nothing waits before it; else it waits.
  void Admit(std::string_view line, TConnection& connection, TSession& session);
  /// Takes what the message needs of the connection's rate and its address's (and of its
  /// address's login rate); a chat line must also have its turn of the broadcast budget.
  bool TakeTurn(std::string_view line, TConnection& connection, TSession& session);
  std::chrono::milliseconds UntilTurn(std::string_view line, const TConnection& connection, TSession& session);
  TTokenBucket& LoginBucket(const TPeerAddress& address, TTokenBucket::TTime now);
  TTokenBucket& AddressBucket(const TPeerAddress& address, TTokenBucket::TTime now);
  /// True when a chat line of this connection may go now; else the connection joins the
  /// waiters for the budget.
  bool BroadcastTurn(TConnection& connection, TSession& session, TTokenBucket::TTime now);
  /// Lets waiting chat lines through while the budget lasts, the least spending address first.
  void ServeBroadcastWaiters();
  double BroadcastRate() const;
  /// Passes on the waiting messages whose turn has come.
  void Resume(const std::weak_ptr<TConnection>& connection);
  /// Tells the budget what the connection holds, and holds its reads while messages wait.
  void NoteHeld(TConnection& connection, TSession& session);
  double MessageRate() const;
  double LoginRate() const;

  TEventLoop& FLoop;
  const TLimits& FLimits;
  TMemoryBudget& FBudget;
  TLobbyStats& FStats;
  TSessionGateHooks FHooks;
  std::unordered_map<const TConnection*, TSession> FSessions;
  /// Login rates by peer address.
  TAddressBuckets FLoginBuckets;
  /// Message rates by peer address, shared by its connections.
  TAddressBuckets FMessageBuckets;
  TBroadcastBudget FBroadcast;
  /// In the order they began to wait; a connection that has gone is skipped.
  std::deque<TBroadcastWaiter> FBroadcastWaiters;
  /// The waiter whose turn of the budget it is, while it has it.
  const TConnection* FBroadcastTurn = nullptr;
  std::unique_ptr<TDelay> FBroadcastResume;
};
