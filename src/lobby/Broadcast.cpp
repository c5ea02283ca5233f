#include "lobby/Lobby.h"

#include "config/Settings.h"
#include "framing/SendLine.h"
#include "lobby/LobbySession.h"
#include "net/Connection.h"
#include "registry/UserList.h"

#include <chrono>

std::size_t TLobby::BroadcastLine(std::string_view text) {
  if (FUserList.Count() == 0)
    return 0;
  const TFrame frame = MakeFrame(FrameLine(text));
  // Sends only queue: nobody joins or leaves during this walk.
  for (int i = 0; i < FUserList.Count(); ++i) {
    TConnection* socket = FUserList.GetUser(i)->GetSocket();
    if (socket != nullptr && socket->Connected())
      socket->Send(frame);
  }
  return frame->size();
}

const std::string& TLobby::AddressText(const TConnection& connection) {
  static const std::string kNone;
  const TLobbySession* session = TLobbySession::Find(connection);
  return connection.Connected() && session != nullptr ? session->AddressText() : kNone;
}

std::string TLobby::BuildStatusBody() const {
  std::string body;
  const int count = FUserList.Count();
  body.reserve(static_cast<std::size_t>(count) * 48);
  for (int i = 0; i < count; ++i) {
    const TUserInfo* user = FUserList.GetUser(i);
    body.append(",").append(user->GetName()).append(",");
    if (const TConnection* socket = user->GetSocket())
      body.append(AddressText(*socket));
    body.append(",").append(user->GetStatusText()).append(",").append(user->GetWaitText());
  }
  return body;
}

std::size_t TLobby::BroadcastStatus(std::string_view word) {
  if (FUserList.Count() == 0)
    return 0;
  std::string line = "Admin,";
  line.append(word).append(",").append(std::to_string(FUserList.Count())).append(BuildStatusBody());
  return BroadcastLine(line);
}

void TLobby::BroadcastAllStatus() {
  const std::size_t bytes = BroadcastStatus("AllStatus");
  // It takes the users' links all the same: the event lists after it wait for the rest.
  FStatusPace.ListSent(std::chrono::steady_clock::now(), bytes, static_cast<double>(FSettings.FLimits.FStatusBytesPerSecond), false);
}

std::size_t TLobby::BroadcastUpdateStatus() { return BroadcastStatus("UpdateStatus"); }

bool TLobby::InStatusWindow(std::chrono::steady_clock::time_point now) const {
  const TLimits& limits = FSettings.FLimits;
  return FStatusWindow.Pending() || FStatusPace.Within(now, std::chrono::milliseconds(limits.FStatusCoalesceMs),
                                                       static_cast<double>(limits.FStatusBytesPerSecond));
}

void TLobby::SendStatusToEveryone(bool all, std::chrono::steady_clock::time_point now) {
  // Whatever the window owed goes with this list.
  FStatusWindow.Cancel();
  FOwedAllStatus = false;
  if (FUserList.Count() == 0)
    return;
  const std::size_t bytes = all ? BroadcastStatus("AllStatus") : BroadcastUpdateStatus();
  FStatusPace.ListSent(now, bytes, static_cast<double>(FSettings.FLimits.FStatusBytesPerSecond), true);
}

void TLobby::OweStatus(bool all, std::chrono::steady_clock::time_point now) {
  using std::chrono::milliseconds;
  FOwedAllStatus = FOwedAllStatus || all;
  if (!FStatusWindow.Pending()) {
    const TLimits& limits = FSettings.FLimits;
    const auto end = FStatusPace.WindowEnd(milliseconds(limits.FStatusCoalesceMs), static_cast<double>(limits.FStatusBytesPerSecond));
    FStatusWindow.Start(std::chrono::ceil<milliseconds>(end - now), [this] { EndStatusWindow(); });
  }
}

void TLobby::BroadcastLoginStatus(TConnection& newcomer) {
  const auto now = std::chrono::steady_clock::now();
  if (!InStatusWindow(now)) {
    SendStatusToEveryone(true, now);
    return;
  }
  // A storm. The newcomer needs the list now, at its place before its arrival line. The
  // others have had a list at most one window ago and hear of each arrival at once; the
  // one list at the window's end brings them up to date, so N logins cost each of them
  // one list per window instead of N.
  SendLine("Admin,AllStatus," + std::to_string(FUserList.Count()) + BuildStatusBody(), &newcomer);
  OweStatus(true, now);
}

void TLobby::BroadcastStatusChange() {
  const auto now = std::chrono::steady_clock::now();
  // Each list names everyone with their status, so within a window only the last one
  // matters: departures and status changes that come fast cost one list per window.
  if (InStatusWindow(now))
    OweStatus(false, now);
  else
    SendStatusToEveryone(false, now);
}

void TLobby::EndStatusWindow() {
  // The next window opens here: events that keep coming are gathered again.
  SendStatusToEveryone(FOwedAllStatus, std::chrono::steady_clock::now());
}
