#include "lobby/Lobby.h"

#include "net/Notice.h"
#include "lobby/LobbyTexts.h"
#include "net/ReverseAnswer.h"
#include "net/Connection.h"
#include "net/EventLoop.h"

void TLobby::StartHostLookup(TLoginAttempt attempt, TConnection& connection) {
  const TPeerAddress address = connection.Peer();
  const std::uint64_t connectionId = connection.Id();
  const std::uint64_t wait = FPendingLogins.Begin(connectionId, connection.weak_from_this(), std::move(attempt));
  FOptions.FLookUp(address, [this, life = std::weak_ptr<int>(FLife), connectionId, wait](TReverseAnswer answer) {
    if (!life.expired())
      HostNameFound(connectionId, wait, std::move(answer));
  });
}

void TLobby::HostNameFound(std::uint64_t connectionId, std::uint64_t wait, TReverseAnswer answer) {
  std::optional<TWaitingLogin> waiting = FPendingLogins.Finish(connectionId, wait);
  if (!waiting)
    return;
  // Keeps the connection alive to the end, as every event handler does.
  std::shared_ptr<TConnection> connection = waiting->FConnection.lock();
  TConnection* live = connection && connection->Connected() ? connection.get() : nullptr;
  bool completed = false;
  // An address whose name could not be learnt in time says so, and its next attempt
  // finds the name that the lookup, still going on, brings into the cache.
  std::string_view hostName = answer.FKind == TReverseAnswer::TKind::Found ? std::string_view(answer.FName)
                              : answer.FKind == TReverseAnswer::TKind::Unknown ? kUnknownHost
                                                                              : std::string_view();
  FLoop.RunEvent([&] {
    CompleteNewUser(waiting->FAttempt, hostName, live);
    completed = true;
    FNotices.Notice({TNotice::TKind::kUsersChanged});
  });
  // What waited behind the login of a gone connection goes with it.
  if (live == nullptr)
    return;
  // An error in the login abandons the rest of its read, as it would have without the wait.
  if (!completed)
    waiting->FReads.front().clear();
  RunDeferred(*connection, std::move(waiting->FReads));
}

void TLobby::RunDeferred(TConnection& connection, std::vector<std::vector<std::string>> reads) {
  const std::uint64_t connectionId = connection.Id();
  for (std::size_t read = 0; read < reads.size(); ++read) {
    bool waitsAgain = false;
    FLoop.RunEvent([&] {
      auto& lines = reads[read];
      for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (FPendingLogins.Waiting(connectionId)) {
          // A login among these messages waits in its turn: the rest waits behind it.
          std::vector<std::vector<std::string>> rest;
          rest.emplace_back(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(i)),
                            std::make_move_iterator(lines.end()));
          for (std::size_t later = read + 1; later < reads.size(); ++later)
            rest.push_back(std::move(reads[later]));
          FPendingLogins.Requeue(connectionId, std::move(rest));
          waitsAgain = true;
          return;
        }
        if (i == lines.size())
          break;
        DispatchLobbyMessage(lines[i], connection);
      }
      FNotices.Notice({TNotice::TKind::kUsersChanged});
    });
    if (waitsAgain)
      return;
  }
}

bool TLobby::DeferLobbyMessage(std::string_view line, TConnection& connection) {
  if (!FPendingLogins.Waiting(connection.Id()))
    return false;
  if (!connection.Connected())
    return true;
  if (FPendingLogins.Defer(connection.Id(), line) > kMaxHeldBehindLogin) {
    // Held the same way as an overlong incomplete line: the connection is closed.
    FPendingLogins.DropDeferred(connection.Id());
    connection.RequestClose(kClosedHeldTooMuch);
  }
  return true;
}
