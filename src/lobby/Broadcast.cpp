#include "app/MainForm.h"
#include "net/Connection.h"

#include <utility>

void TMainForm::BroadcastLine(std::string_view text) {
  if (FUserList.Count() == 0)
    return;
  TFrame frame = MakeFrame(FrameLine(text));
  // Note the addressees first: a departure during the walk must not shift it, and a
  // user registered meanwhile is not an addressee.
  std::vector<std::pair<TUserInfo*, std::uint64_t>> addressees;
  addressees.reserve(static_cast<std::size_t>(FUserList.Count()));
  for (int i = 0; i < FUserList.Count(); ++i) {
    TUserInfo* user = FUserList.GetUser(i);
    addressees.emplace_back(user, user->FSerial);
  }
  const std::uint64_t removals = FUserList.Removals();
  for (auto& [user, serial] : addressees) {
    if (FUserList.Removals() != removals && !FUserList.Holds(user, serial))
      continue;
    TConnection* socket = user->GetSocket();
    if (socket != nullptr && socket->Connected())
      socket->Send(frame);
  }
}

std::string TMainForm::BuildStatusBody() const {
  std::string body;
  const int count = FUserList.Count();
  body.reserve(static_cast<std::size_t>(count) * 48);
  for (int i = 0; i < count; ++i) {
    const TUserInfo* user = FUserList.GetUser(i);
    if (user == nullptr)
      continue;
    body.append(",").append(user->GetName()).append(",");
    if (const TConnection* socket = user->GetSocket())
      body.append(socket->PeerAddress());
    body.append(",").append(user->GetStatusText()).append(",").append(user->GetWaitText());
  }
  return body;
}

void TMainForm::BroadcastAllStatus() {
  if (FUserList.Count() == 0)
    return;
  BroadcastLine("Admin,AllStatus," + std::to_string(FUserList.Count()) + BuildStatusBody());
}

void TMainForm::BroadcastUpdateStatus() {
  if (FUserList.Count() == 0)
    return;
  BroadcastLine("Admin,UpdateStatus," + std::to_string(FUserList.Count()) + BuildStatusBody());
}
