#include "lobby/Lobby.h"

#include "net/Notice.h"
#include "lobby/LobbyTexts.h"
#include "net/ReverseAnswer.h"
#include "net/Connection.h"
#include "net/EventLoop.h"

void TLobby::StartHostLookup(TLoginAttempt attempt, TConnection& connection) {
  const TPeerAddress address = connection.Peer();
  // What the connection sends meanwhile waits behind the login.
  const std::uint64_t ticket = FGate.Suspend(connection);
  // The attempt travels with the lookup: it is recorded even if the connection goes.
  FOptions.FLookUp(address, [this, life = std::weak_ptr<int>(FLife), weak = connection.weak_from_this(), ticket,
                             attempt = std::move(attempt)](TReverseAnswer answer) {
    if (!life.expired())
      HostNameFound(weak, ticket, attempt, std::move(answer));
  });
}

void TLobby::HostNameFound(const std::weak_ptr<TConnection>& weak, std::uint64_t ticket, const TLoginAttempt& attempt,
                           TReverseAnswer answer) {
  // Keeps the connection alive to the end, as every event handler does.
  std::shared_ptr<TConnection> connection = weak.lock();
  TConnection* live = connection && connection->Connected() ? connection.get() : nullptr;
  // An address whose name could not be learnt in time says so, and its next attempt
  // finds the name that the lookup, still going on, brings into the cache.
  std::string_view hostName = answer.FKind == TReverseAnswer::TKind::Found ? std::string_view(answer.FName)
                              : answer.FKind == TReverseAnswer::TKind::Unknown ? kUnknownHost
                                                                              : std::string_view();
  auto complete = [&] {
    const std::size_t arrival = CompleteNewUser(attempt, hostName, live);
    FNotices.Notice({TNotice::TKind::kUsersChanged});
    return arrival;
  };
  if (live != nullptr) {
    FGate.Resume(*live, ticket, complete);
    return;
  }
  // A connection gone meanwhile only gets its attempt recorded.
  FLoop.RunEvent([&] { complete(); });
}
