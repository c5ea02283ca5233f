#include "lobby/Lobby.h"

#include "config/Settings.h"
#include "lobby/SendLine.h"
#include "net/Connection.h"
#include "registry/UserList.h"

#include <chrono>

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

void TLobby::BroadcastLoginStatus(TConnection& newcomer) {
  using std::chrono::milliseconds;
  const milliseconds window(FSettings.FLimits.FStatusCoalesceMs);
  const auto now = std::chrono::steady_clock::now();
  if (window.count() == 0 || (!FStatusWindow.Pending() && now - FLastLoginStatus >= window)) {
    // A quiet lobby: everyone gets the list now, as at every login. (A window still open
    // after the knob went to 0 owes nothing more once this has gone out.)
    FStatusWindow.Cancel();
    FLastLoginStatus = now;
    BroadcastAllStatus();
    return;
  }
  // A storm. The newcomer needs the list now, at its place before its arrival line. The
  // others have had a list at most one window ago and hear of each arrival at once; the
  // one list at the window's end brings them up to date, so N logins cost each of them
  // one list per window instead of N.
  SendLine("Admin,AllStatus," + std::to_string(FUserList.Count()) + BuildStatusBody(), &newcomer);
  if (!FStatusWindow.Pending())
    FStatusWindow.Start(std::chrono::ceil<milliseconds>(FLastLoginStatus + window - now), [this] { EndStatusWindow(); });
}

void TLobby::EndStatusWindow() {
  // The next window opens here: logins that keep coming are gathered again.
  FLastLoginStatus = std::chrono::steady_clock::now();
  BroadcastAllStatus();
}
