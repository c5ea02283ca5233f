#include "lobby/SessionGate.h"

#include "config/Limits.h"
#include "lobby/LobbySession.h"
#include "lobby/LobbyStats.h"
#include "net/Connection.h"
#include "net/EventLoop.h"
#include "net/MemoryBudget.h"

#include <algorithm>
#include <utility>

namespace {

TCommandCost CostOf(const TCommand* command) { return command != nullptr ? command->FCost : TCommandCost::kMessage; }

}  // namespace

TSessionGate::TSessionGate(TEventLoop& loop, const TLimits& limits, TMemoryBudget& budget, TLobbyStats& stats, TSessionGateHooks hooks)
    : FLoop(loop), FLimits(limits), FBudget(budget), FStats(stats), FHooks(std::move(hooks)),
      FBroadcast(std::chrono::steady_clock::now()) {}

TSessionGate::~TSessionGate() = default;

double TSessionGate::MessageRate() const { return static_cast<double>(FLimits.FMessageRate); }

double TSessionGate::LoginRate() const { return static_cast<double>(FLimits.FLoginRate); }

double TSessionGate::BroadcastRate() const { return static_cast<double>(FLimits.FBroadcastBytesPerSecond); }

TLobbySession& TSessionGate::Session(TConnection& connection) { return TLobbySession::Of(connection, FCarried); }

void TSessionGate::Feed(std::string_view text, TConnection& connection) {
  // Each connection reassembles its own text: one client's half line never joins another's.
  TLobbySession& session = Session(connection);
  ++session.FRead;
  const auto maxLine = static_cast<std::size_t>(FLimits.FMaxLineBytes);
  TLineAssembler::TFeedResult fed;
  try {
    fed = session.FAssembler.Feed(text, maxLine, [&](std::string_view line) {
      Admit(line, connection, session);
      return true;
    });
  } catch (...) {
    NoteHeld(connection, session);
    throw;
  }
  if (fed == TLineAssembler::TFeedResult::kOverflow)
    connection.RequestClose(kClosedLineTooLong);
  NoteHeld(connection, session);
}

void TSessionGate::Admit(std::string_view line, TConnection& connection, TLobbySession& session) {
  // Once one message waits, every later one waits behind it: nothing is reordered.
  if (session.WaitsForTurn()) {
    session.FWaitingBytes += line.size();
    session.FHeld.push_back({std::string(line), session.FRead});
    return;
  }
  const TFields fields = SplitFields(line);
  const TCommand* command = FHooks.Route(fields, connection);
  const bool turn = TakeTurn(CostOf(command), connection, session);
  if (turn && !session.Suspended()) {
    session.FReadOfMessage = session.FRead;
    Run(command, fields, connection);
    return;
  }
  session.FWaitingBytes += line.size();
  session.FHeld.push_back({std::string(line), session.FRead, command, true});
  if (turn)
    PassBehindSuspension(connection, session);
}

void TSessionGate::Run(const TCommand* command, const TFields& fields, TConnection& connection) {
  if (command == nullptr || fields.size() < command->FFewestFields)
    return;
  if (const std::size_t bytes = command->FHandler(fields, connection))
    ChargeBroadcast(connection, bytes);
}

const TCommand* TSessionGate::RouteOfNext(TConnection& connection, TLobbySession& session, std::optional<TFields>& fields) {
  THeldMessage& next = session.NextForTurn();
  if (!next.FRouted) {
    fields = SplitFields(next.FLine);
    next.FCommand = FHooks.Route(*fields, connection);
    next.FRouted = true;
  }
  return next.FCommand;
}

void TSessionGate::PassBehindSuspension(TConnection& connection, TLobbySession& session) {
  const std::size_t bytes = session.NextForTurn().FLine.size();
  session.FWaitingBytes -= bytes;
  session.FPassedBytes += bytes;
  ++session.FPassed;
  if (session.FPassedBytes > kMaxHeldWhileSuspended) {
    // Held the same way as an overlong incomplete line: the connection is closed.
    session.FHeld.erase(session.FHeld.begin(), session.FHeld.begin() + static_cast<std::ptrdiff_t>(session.FPassed));
    session.FPassed = 0;
    session.FPassedBytes = 0;
    connection.RequestClose(kClosedHeldTooMuch);
  }
}

std::uint64_t TSessionGate::Suspend(TConnection& connection) {
  TLobbySession& session = Session(connection);
  session.FSuspension = FNextSuspension++;
  session.FSuspendedRead = session.FReadOfMessage;
  return session.FSuspension;
}

bool TSessionGate::Resume(TConnection& connection, std::uint64_t ticket, const std::function<std::size_t()>& finish) {
  // Only the suspension in force ends: an answer meant for an earlier one is stale.
  TLobbySession* session = TLobbySession::Find(connection);
  if (session == nullptr || session->FSuspension != ticket)
    return false;
  session->FSuspension = 0;
  bool finished = false;
  FLoop.RunEvent([&] {
    if (const std::size_t bytes = finish())
      ChargeBroadcast(connection, bytes);
    finished = true;
  });
  // What waited behind the suspension of a connection gone meanwhile has gone with it.
  session = TLobbySession::Find(connection);
  if (session == nullptr)
    return true;
  // Drops what is left of the given read among the messages behind the suspension.
  auto dropRead = [&](std::uint64_t read) {
    while (session->FPassed > 0 && session->FHeld.front().FRead == read) {
      session->FPassedBytes -= session->FHeld.front().FLine.size();
      session->FHeld.pop_front();
      --session->FPassed;
    }
  };
  if (!finished)
    dropRead(session->FSuspendedRead);
  // A message run below may suspend the session again: what follows it then waits on.
  while (session->FPassed > 0 && !session->Suspended()) {
    const std::uint64_t read = session->FHeld.front().FRead;
    bool ended = false, suspendedAgain = false;
    FLoop.RunEvent([&] {
      while (session->FPassed > 0 && session->FHeld.front().FRead == read) {
        if (session->Suspended()) {
          // A message among these suspended the session in its turn: the rest waits behind it.
          suspendedAgain = true;
          return;
        }
        THeldMessage message = std::move(session->FHeld.front());
        session->FHeld.pop_front();
        --session->FPassed;
        session->FPassedBytes -= message.FLine.size();
        session->FReadOfMessage = message.FRead;
        // Split again: a line's fields take many times its bytes, too many to hold while
        // it waits. Only messages behind a suspension pay this.
        if (message.FCommand != nullptr)
          Run(message.FCommand, SplitFields(message.FLine), connection);
      }
      ended = true;
      FHooks.OnResumed();
    });
    if (suspendedAgain)
      break;
    // An error abandons the rest of its read.
    if (!ended)
      dropRead(read);
  }
  NoteHeld(connection, *session);
  return true;
}

bool TSessionGate::TakeTurn(TCommandCost cost, TConnection& connection, TLobbySession& session) {
  const auto now = std::chrono::steady_clock::now();
  const double rate = MessageRate(), loginRate = LoginRate(), burst = kMessageBurstSeconds * rate;
  const double loginBurst = kLoginBurstSeconds * loginRate;
  const TPeerAddress& address = connection.Peer();
  const std::uint64_t who = connection.Id();
  // The budget is asked first: a line that waits for it has used none of its rates.
  const bool broadcast = cost == TCommandCost::kBroadcast;
  if (broadcast && !BroadcastTurn(connection, session, now))
    return false;
  const bool login = cost == TCommandCost::kLogin;
  if (login) {
    if (FLoginShares.UntilTurn(address, who, now, loginRate, loginBurst).count() > 0) {
      // Only the first waiting message is ever asked again, so the flag is that login's.
      if (!session.FLoginDelayCounted) {
        session.FLoginDelayCounted = true;
        ++FStats.FLoginsRateDelayed;
      }
      return false;
    }
  }
  // The address's connections share its rate: many connections send no faster than one,
  // and one that keeps within its share is not held behind a heavier one.
  if (session.FMessages.UntilNext(now, rate, burst).count() > 0 ||
      FMessageShares.UntilTurn(address, who, now, rate, burst).count() > 0)
    return false;
  session.FMessages.Take(now, rate, burst);
  FMessageShares.Take(address, who, now, rate, burst);
  if (login)
    FLoginShares.Take(address, who, now, loginRate, loginBurst);
  // A turn of the budget is one line: the next one waits again behind the others.
  if (broadcast)
    FBroadcastTurn = nullptr;
  return true;
}

std::chrono::milliseconds TSessionGate::UntilTurn(TCommandCost cost, const TConnection& connection, TLobbySession& session) {
  const auto now = std::chrono::steady_clock::now();
  const double rate = MessageRate(), loginRate = LoginRate(), burst = kMessageBurstSeconds * rate;
  const TPeerAddress& address = connection.Peer();
  std::chrono::milliseconds wait = std::max(session.FMessages.UntilNext(now, rate, burst),
                                            FMessageShares.UntilTurn(address, connection.Id(), now, rate, burst));
  if (cost == TCommandCost::kLogin)
    wait = std::max(wait, FLoginShares.UntilTurn(address, connection.Id(), now, loginRate, kLoginBurstSeconds * loginRate));
  return wait;
}

bool TSessionGate::BroadcastTurn(TConnection& connection, TLobbySession& session, TTokenBucket::TTime now) {
  // While lines wait for the budget a new one waits behind them, unless its address has
  // spent less than its share: the order of turns is the waiters' to decide, and a quiet
  // user's line does not queue behind a crowd's.
  const double rate = BroadcastRate();
  if (FBroadcastTurn == &connection || (FBroadcastWaiters.empty() && FBroadcast.Open(now, rate)) ||
      FBroadcast.UnderFairShare(connection.Peer(), connection.Id(), now, rate))
    return true;
  if (!session.FBroadcastWaiting) {
    session.FBroadcastWaiting = true;
    ++FStats.FChatLinesWaited;
    FBroadcastWaiters.push_back({connection.weak_from_this(), connection.Peer(), connection.Id()});
    if (!FBroadcastResume)
      FBroadcastResume = std::make_unique<TDelay>(FLoop);
    if (!FBroadcastResume->Pending())
      FBroadcastResume->Start(std::max(FBroadcast.UntilOpen(now, rate), kBroadcastBatchEvery), [this] { ServeBroadcastWaiters(); });
  }
  return false;
}

void TSessionGate::ServeBroadcastWaiters() {
  const double rate = BroadcastRate();
  struct TRearm {
    TSessionGate& Gate;
    ~TRearm() {
      Gate.FBroadcastTurn = nullptr;
      if (!Gate.FBroadcastWaiters.empty() && !Gate.FBroadcastResume->Pending())
        Gate.FBroadcastResume->Start(
            std::max(Gate.FBroadcast.UntilOpen(std::chrono::steady_clock::now(), Gate.BroadcastRate()), kBroadcastBatchEvery),
            [&gate = Gate] { gate.ServeBroadcastWaiters(); });
    }
  } rearm{*this};
  auto now = std::chrono::steady_clock::now();
  while (!FBroadcastWaiters.empty() && FBroadcast.Open(now, rate)) {
    // The address that has spent the least lately goes first, and within it the connection
    // that has; among equals, the first to wait.
    auto spent = [&](const TBroadcastWaiter& waiter) {
      return std::pair(FBroadcast.Usage(waiter.FAddress, now), FBroadcast.Usage(waiter.FAddress, waiter.FWho, now));
    };
    auto next = FBroadcastWaiters.begin();
    auto least = spent(*next);
    for (auto it = std::next(next); it != FBroadcastWaiters.end(); ++it) {
      if (const auto usage = spent(*it); usage < least) {
        least = usage;
        next = it;
      }
    }
    const std::weak_ptr<TConnection> weak = next->FConnection;
    FBroadcastWaiters.erase(next);
    const auto connection = weak.lock();
    TLobbySession* session = connection ? TLobbySession::Find(*connection) : nullptr;
    if (session == nullptr || !session->FBroadcastWaiting)
      continue;
    session->FBroadcastWaiting = false;
    FBroadcastTurn = connection.get();
    RunWaiting(weak);
    FBroadcastTurn = nullptr;
    now = std::chrono::steady_clock::now();
  }
}

void TSessionGate::ChargeBroadcast(const TConnection& connection, std::size_t bytes) {
  FBroadcast.Spend(connection.Peer(), connection.Id(), bytes, std::chrono::steady_clock::now(), BroadcastRate());
}

void TSessionGate::RunWaiting(const std::weak_ptr<TConnection>& weak) {
  const auto connection = weak.lock();
  if (!connection || !connection->Connected() || connection->CloseRequested())
    return;
  TLobbySession* found = TLobbySession::Find(*connection);
  if (found == nullptr)
    return;
  TLobbySession& session = *found;
  while (session.WaitsForTurn()) {
    std::optional<TFields> fields;
    const TCommand* command = RouteOfNext(*connection, session, fields);
    if (!TakeTurn(CostOf(command), *connection, session))
      break;
    session.FLoginDelayCounted = false;
    if (session.Suspended()) {
      PassBehindSuspension(*connection, session);
      continue;
    }
    // Nothing waits behind a suspension now, so the message is the first held.
    THeldMessage message = std::move(session.FHeld.front());
    session.FHeld.pop_front();
    session.FWaitingBytes -= message.FLine.size();
    session.FReadOfMessage = message.FRead;
    // A message routed in an earlier try is split again: its fields were not kept.
    if (command != nullptr && !fields)
      fields = SplitFields(message.FLine);
    if (command != nullptr)
      Run(command, *fields, *connection);
  }
  NoteHeld(*connection, session);
  FHooks.OnResumed();
}

void TSessionGate::NoteHeld(TConnection& connection, TLobbySession& session) {
  FBudget.Hold(connection, session.FAssembler.HeldBytes() + session.HeldBytes());
  session.NoteCarried();
  if (!session.WaitsForTurn()) {
    connection.ReleaseReads();
    return;
  }
  // The flood waits in the sender's own TCP window while its turn comes.
  connection.HoldReads();
  // A broadcast waiting for the budget gets its turn from the budget.
  if (session.FBroadcastWaiting)
    return;
  if (!session.FResume)
    session.FResume = std::make_unique<TDelay>(FLoop);
  if (!session.FResume->Pending()) {
    std::optional<TFields> fields;
    session.FResume->Start(UntilTurn(CostOf(RouteOfNext(connection, session, fields)), connection, session),
                           [this, weak = connection.weak_from_this()] { RunWaiting(weak); });
  }
}
