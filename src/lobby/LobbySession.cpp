/*
 * Keeps a shared byte total in step with what each session holds, and finds a connection's users
 * through weak references, passing over records that have gone.
 */
#include "lobby/LobbySession.h"

#include "registry/UserInfo.h"

#include <chrono>

// Takes back the share last noted, so the total keeps no bytes of a session that has gone.
TLobbySession::~TLobbySession() { *FCarried -= FCarriedNoted; }

TLobbySession& TLobbySession::Of(TConnection& connection, const std::shared_ptr<std::size_t>& carried) {
  if (connection.Session() == nullptr)
    connection.SetSession(std::make_unique<TLobbySession>(std::chrono::steady_clock::now(), carried, connection.Peer().DottedV4()));
  return static_cast<TLobbySession&>(*connection.Session());
}

void TLobbySession::NoteCarried() {
  // When the share shrinks, the unsigned difference wraps, yet the sum comes out right: noted 100,
  // now 40, a total of 300 becomes 240.
  const std::size_t now = FAssembler.Carried().size() + FWaitingBytes;
  *FCarried += now - FCarriedNoted;
  FCarriedNoted = now;
}

TUserInfo* TLobbySession::FirstUser() const {
  for (const auto& weak : FUsers)
    if (auto user = weak.lock())
      return user.get();
  return nullptr;
}

TUserInfo* TLobbySession::LastUser() const {
  for (auto it = FUsers.rbegin(); it != FUsers.rend(); ++it)
    if (auto user = it->lock())
      return user.get();
  return nullptr;
}

TUserInfo* TLobbySession::UserNamed(std::string_view name) const {
  for (const auto& weak : FUsers)
    if (auto user = weak.lock(); user && user->GetName() == name)
      return user.get();
  return nullptr;
}
