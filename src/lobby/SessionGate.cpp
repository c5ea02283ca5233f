#include "lobby/SessionGate.h"

#include "config/Limits.h"
#include "framing/Framing.h"
#include "lobby/LobbySession.h"
#include "lobby/LobbyStats.h"
#include "net/Connection.h"
#include "net/EventLoop.h"
#include "net/MemoryBudget.h"

#include <algorithm>
#include <utility>

namespace {

bool IsLogin(std::string_view line) {
  if (line.find("NewUser") == std::string_view::npos)
    return false;
  const TFields fields = SplitFields(line);
  return fields.size() >= 2 && fields[1] == "NewUser";
}

bool IsChat(std::string_view line) {
  if (line.find("Chat") == std::string_view::npos)
    return false;
  const TFields fields = SplitFields(line);
  return fields.size() >= 2 && fields[1] == "Chat";
}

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
  if (!session.WaitsForTurn() && TakeTurn(line, connection, session)) {
    if (session.LoginPending()) {
      session.FWaitingBytes += line.size();
      session.FHeld.push_back({std::string(line), session.FRead});
      PassBehindLogin(connection, session);
      return;
    }
    session.FReadOfMessage = session.FRead;
    FHooks.OnMessage(line, connection);
    return;
  }
  session.FWaitingBytes += line.size();
  session.FHeld.push_back({std::string(line), session.FRead});
}

void TSessionGate::PassBehindLogin(TConnection& connection, TLobbySession& session) {
  const std::size_t bytes = session.NextForTurn().FLine.size();
  session.FWaitingBytes -= bytes;
  session.FPassedBytes += bytes;
  ++session.FPassed;
  if (session.FPassedBytes > kMaxHeldBehindLogin) {
    // Held the same way as an overlong incomplete line: the connection is closed.
    session.FHeld.erase(session.FHeld.begin(), session.FHeld.begin() + static_cast<std::ptrdiff_t>(session.FPassed));
    session.FPassed = 0;
    session.FPassedBytes = 0;
    connection.RequestClose(kClosedHeldTooMuch);
  }
}

void TSessionGate::BeginLoginWait(TConnection& connection, std::uint64_t wait) {
  TLobbySession& session = Session(connection);
  session.FLoginWait = wait;
  session.FLoginRead = session.FReadOfMessage;
}

bool TSessionGate::EndLoginWait(TConnection& connection, std::uint64_t wait) {
  TLobbySession* session = TLobbySession::Find(connection);
  if (session == nullptr || session->FLoginWait != wait)
    return false;
  session->FLoginWait = 0;
  return true;
}

void TSessionGate::RunHeldBehindLogin(TConnection& connection, bool abandonRead) {
  // The session is looked up again after each message: a handler may start a new wait.
  TLobbySession* session = TLobbySession::Find(connection);
  if (session == nullptr)
    return;
  // Drops what is left of the given read among the messages behind the login.
  auto dropRead = [&](std::uint64_t read) {
    while (session->FPassed > 0 && session->FHeld.front().FRead == read) {
      session->FPassedBytes -= session->FHeld.front().FLine.size();
      session->FHeld.pop_front();
      --session->FPassed;
    }
  };
  if (abandonRead)
    dropRead(session->FLoginRead);
  while (session->FPassed > 0 && !session->LoginPending()) {
    const std::uint64_t read = session->FHeld.front().FRead;
    bool ended = false, waitsAgain = false;
    FLoop.RunEvent([&] {
      while (session->FPassed > 0 && session->FHeld.front().FRead == read) {
        if (session->LoginPending()) {
          // A login among these messages waits in its turn: the rest waits behind it.
          waitsAgain = true;
          return;
        }
        THeldMessage message = std::move(session->FHeld.front());
        session->FHeld.pop_front();
        --session->FPassed;
        session->FPassedBytes -= message.FLine.size();
        session->FReadOfMessage = message.FRead;
        FHooks.OnMessage(message.FLine, connection);
      }
      ended = true;
      FHooks.OnResumed();
    });
    if (waitsAgain)
      break;
    // An error abandons the rest of its read.
    if (!ended)
      dropRead(read);
  }
  NoteHeld(connection, *session);
}

bool TSessionGate::TakeTurn(std::string_view line, TConnection& connection, TLobbySession& session) {
  const auto now = std::chrono::steady_clock::now();
  const double rate = MessageRate(), loginRate = LoginRate(), burst = kMessageBurstSeconds * rate;
  // The budget is asked first: a line that waits for it has used none of its rates.
  const bool chat = IsChat(line);
  if (chat && !BroadcastTurn(connection, session, now))
    return false;
  TTokenBucket* logins = nullptr;
  if (IsLogin(line)) {
    logins = &LoginBucket(connection.Peer(), now);
    if (logins->UntilNext(now, loginRate, kLoginBurstSeconds * loginRate).count() > 0) {
      // Only the first waiting message is ever asked again, so the flag is that login's.
      if (!session.FLoginDelayCounted) {
        session.FLoginDelayCounted = true;
        ++FStats.FLoginsRateDelayed;
      }
      return false;
    }
  }
  // The address's connections share its rate: many connections send no faster than one.
  TTokenBucket& address = AddressBucket(connection.Peer(), now);
  if (session.FMessages.UntilNext(now, rate, burst).count() > 0 || address.UntilNext(now, rate, burst).count() > 0)
    return false;
  session.FMessages.Take(now, rate, burst);
  address.Take(now, rate, burst);
  if (logins != nullptr)
    logins->Take(now, loginRate, kLoginBurstSeconds * loginRate);
  // A turn of the budget is one line: the next one waits again behind the others.
  if (chat)
    FBroadcastTurn = nullptr;
  return true;
}

std::chrono::milliseconds TSessionGate::UntilTurn(std::string_view line, const TConnection& connection, TLobbySession& session) {
  const auto now = std::chrono::steady_clock::now();
  const double rate = MessageRate(), loginRate = LoginRate(), burst = kMessageBurstSeconds * rate;
  std::chrono::milliseconds wait = std::max(session.FMessages.UntilNext(now, rate, burst),
                                            AddressBucket(connection.Peer(), now).UntilNext(now, rate, burst));
  if (IsLogin(line))
    wait = std::max(wait, LoginBucket(connection.Peer(), now).UntilNext(now, loginRate, kLoginBurstSeconds * loginRate));
  return wait;
}

bool TSessionGate::BroadcastTurn(TConnection& connection, TLobbySession& session, TTokenBucket::TTime now) {
  // While lines wait for the budget a new one waits behind them, unless its address has
  // spent less than its share: the order of turns is the waiters' to decide, and a quiet
  // user's line does not queue behind a crowd's.
  const double rate = BroadcastRate();
  if (FBroadcastTurn == &connection || (FBroadcastWaiters.empty() && FBroadcast.Open(now, rate)) ||
      FBroadcast.UnderFairShare(connection.Peer(), now, rate))
    return true;
  if (!session.FBroadcastWaiting) {
    session.FBroadcastWaiting = true;
    ++FStats.FChatLinesWaited;
    FBroadcastWaiters.push_back({connection.weak_from_this(), connection.Peer()});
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
    // The address that has spent the least lately goes first; among equals, the first to wait.
    auto next = FBroadcastWaiters.begin();
    double least = FBroadcast.Usage(next->FAddress, now);
    for (auto it = std::next(next); it != FBroadcastWaiters.end(); ++it) {
      const double usage = FBroadcast.Usage(it->FAddress, now);
      if (usage < least) {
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
    Resume(weak);
    FBroadcastTurn = nullptr;
    now = std::chrono::steady_clock::now();
  }
}

void TSessionGate::SpendBroadcast(const TConnection& connection, std::size_t bytes) {
  FBroadcast.Spend(connection.Peer(), bytes, std::chrono::steady_clock::now(), BroadcastRate());
}

TTokenBucket& TSessionGate::LoginBucket(const TPeerAddress& address, TTokenBucket::TTime now) {
  const double rate = LoginRate();
  return FLoginBuckets.For(address, now, rate, kLoginBurstSeconds * rate);
}

TTokenBucket& TSessionGate::AddressBucket(const TPeerAddress& address, TTokenBucket::TTime now) {
  const double rate = MessageRate();
  return FMessageBuckets.For(address, now, rate, kMessageBurstSeconds * rate);
}

void TSessionGate::Resume(const std::weak_ptr<TConnection>& weak) {
  const auto connection = weak.lock();
  if (!connection || !connection->Connected() || connection->CloseRequested())
    return;
  TLobbySession* found = TLobbySession::Find(*connection);
  if (found == nullptr)
    return;
  TLobbySession& session = *found;
  while (session.WaitsForTurn() && TakeTurn(session.NextForTurn().FLine, *connection, session)) {
    session.FLoginDelayCounted = false;
    if (session.LoginPending()) {
      PassBehindLogin(*connection, session);
      continue;
    }
    // Nothing waits behind a login now, so the message is the first held.
    THeldMessage message = std::move(session.FHeld.front());
    session.FHeld.pop_front();
    session.FWaitingBytes -= message.FLine.size();
    session.FReadOfMessage = message.FRead;
    FHooks.OnMessage(message.FLine, *connection);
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
  // A chat line waiting for the broadcast budget gets its turn from the budget.
  if (session.FBroadcastWaiting)
    return;
  if (!session.FResume)
    session.FResume = std::make_unique<TDelay>(FLoop);
  if (!session.FResume->Pending())
    session.FResume->Start(UntilTurn(session.NextForTurn().FLine, connection, session),
                           [this, weak = connection.weak_from_this()] { Resume(weak); });
}
