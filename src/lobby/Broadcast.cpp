#include "lobby/Lobby.h"

#include "lobby/SendLine.h"
#include "net/Connection.h"
#include "registry/UserList.h"

void TLobby::BroadcastLine(std::string_view text) {
  if (FUserList.Count() == 0)
    return;
  const TFrame frame = MakeFrame(FrameLine(text));
  // Sends only queue: nobody joins or leaves during this walk.
  for (int i = 0; i < FUserList.Count(); ++i) {
    TConnection* socket = FUserList.GetUser(i)->GetSocket();
    if (socket != nullptr && socket->Connected())
      socket->Send(frame);
  }
}

std::string TLobby::BuildStatusBody() const {
  std::string body;
  const int count = FUserList.Count();
  body.reserve(static_cast<std::size_t>(count) * 48);
  for (int i = 0; i < count; ++i) {
    const TUserInfo* user = FUserList.GetUser(i);
    body.append(",").append(user->GetName()).append(",");
    if (const TConnection* socket = user->GetSocket())
      body.append(socket->PeerAddress());
    body.append(",").append(user->GetStatusText()).append(",").append(user->GetWaitText());
  }
  return body;
}

void TLobby::BroadcastAllStatus() {
  if (FUserList.Count() == 0)
    return;
  BroadcastLine("Admin,AllStatus," + std::to_string(FUserList.Count()) + BuildStatusBody());
}

void TLobby::BroadcastUpdateStatus() {
  if (FUserList.Count() == 0)
    return;
  BroadcastLine("Admin,UpdateStatus," + std::to_string(FUserList.Count()) + BuildStatusBody());
}
