#pragma once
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

class TConnection;
class TEventLoop;
class TLobbySession;
class TMemoryBudget;
struct TLimits;
struct TLobbyStats;

/// What the gate hands to the protocol behind it, and asks of it.
struct TSessionGateHooks {
  /// A complete message whose turn has come; messages of one connection come in order.
  /// May throw: the rest of that read is then abandoned.
  std::function<void(std::string_view line, TConnection& connection)> OnMessage;
  /// Held messages have had their turn in an event of their own.
  std::function<void()> OnResumed;
};

/// Flow control between the lobby's connections and its handlers: cuts what a connection
/// sends into complete messages within the line bound, lets them through at the
/// connection's message rate and at its address's (logins also at their address's login
/// rate), and chat lines while the lobby's broadcast budget lasts, and holds the rest,
/// with the connection's reads, until their turn; holds what follows a login waiting for
/// its host name until that login has ended; tells the memory budget what each
/// connection holds. What it keeps of a connection is the connection's TLobbySession, one
/// queue of held messages for both waits. Nothing is reordered: once one message waits,
/// later ones wait behind it. A chat line whose address has spent less than its share of
/// the broadcast budget goes at once; when others wait for the budget, the one whose
/// address has spent the least of it lately goes next: a crowd of heavy senders waits, a
/// quiet user does not.
class TSessionGate {
public:
  static constexpr std::string_view kClosedLineTooLong = "line too long";
  static constexpr std::string_view kClosedHeldTooMuch = "messages held behind a login";
  /// Messages held behind a login that waits for its host name beyond this many bytes
  /// close the connection.
  static constexpr std::size_t kMaxHeldBehindLogin = 1u << 20;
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
  /// What the lobby keeps of the connection, made at its first use.
  TLobbySession& Session(TConnection& connection);
  /// Forgets every connection (the listener dropped them all, and their sessions with them).
  void ForgetAll() { FBroadcastWaiters.clear(); }
  /// Bytes held in incomplete lines and messages waiting for their turn, all connections
  /// together.
  std::size_t CarriedBytes() const { return *FCarried; }
  /// The message being handled starts a login that waits for its host name: what the
  /// connection sends meanwhile waits behind it.
  void BeginLoginWait(TConnection& connection, std::uint64_t wait);
  /// Ends the connection's login wait number wait; false when it is not the one waiting.
  bool EndLoginWait(TConnection& connection, std::uint64_t wait);
  /// Runs what waited behind the connection's login, one event per read it came in,
  /// until a login among it waits in its turn. With abandonRead, the login itself failed
  /// with an error: the rest of its own read is abandoned, as it would have been without
  /// the wait.
  void RunHeldBehindLogin(TConnection& connection, bool abandonRead);
  /// A line made by a user of this connection has gone to every user, this many bytes
  /// each: it counts against the broadcast budget, on the address's account.
  void SpendBroadcast(const TConnection& connection, std::size_t bytes);

private:
  /// A connection whose chat line waits for the broadcast budget.
  struct TBroadcastWaiter {
    std::weak_ptr<TConnection> FConnection;
    TPeerAddress FAddress;
  };

  /// Passes the message on now if its rates allow and nothing waits before it; else it
  /// waits. One that has had its turn waits on behind a pending login.
  void Admit(std::string_view line, TConnection& connection, TLobbySession& session);
  /// Takes what the message needs of the connection's rate and its address's (and of its
  /// address's login rate); a chat line must also have its turn of the broadcast budget.
  bool TakeTurn(std::string_view line, TConnection& connection, TLobbySession& session);
  std::chrono::milliseconds UntilTurn(std::string_view line, const TConnection& connection, TLobbySession& session);
  TTokenBucket& LoginBucket(const TPeerAddress& address, TTokenBucket::TTime now);
  TTokenBucket& AddressBucket(const TPeerAddress& address, TTokenBucket::TTime now);
  /// True when a chat line of this connection may go now; else the connection joins the
  /// waiters for the budget.
  bool BroadcastTurn(TConnection& connection, TLobbySession& session, TTokenBucket::TTime now);
  /// Lets waiting chat lines through while the budget lasts, the least spending address first.
  void ServeBroadcastWaiters();
  double BroadcastRate() const;
  /// Passes on the waiting messages whose turn has come.
  void Resume(const std::weak_ptr<TConnection>& connection);
  /// The first message waiting for its turn has had it, and waits on behind the login;
  /// too much held there closes the connection.
  void PassBehindLogin(TConnection& connection, TLobbySession& session);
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
