#include "app/MainForm.h"
#include "net/Connection.h"
#include "net/Listener.h"
#include "relay/ChunkHead.h"

#include <utility>

namespace {

/// A relay connection may only speak for a user from the host the user logged in from;
/// otherwise anyone who knows a paired user's name could take over that side of a duel.
bool FromUsersHost(const TUserInfo& user, const TConnection& relay) {
  const TConnection* lobby = user.GetSocket();
  return lobby != nullptr && lobby->Connected() && relay.Connected() && lobby->PeerAddressValue() == relay.PeerAddressValue();
}

}  // namespace

void TMainForm::OpenDuelServerSocket() { DuelServerSocket().Open(Options().FBindAddress, Options().FRelayPort); }

// Relay connections need nothing set up: their socket errors end in their close.
void TMainForm::DuelServerSocketAccept(TConnection&) {}

void TMainForm::DuelServerSocketClientRead(TConnection& connection, std::string_view chunk) { HandleDuelData(chunk, connection); }

void TMainForm::HandleDuelData(std::string_view chunk, TConnection& connection) {
  if (chunk.empty() || chunk.front() == '\0')
    return;
  TUserInfo* user = FUserList.FindByDuelSocket(&connection);
  const bool bound = user != nullptr;
  if (!bound) {
    const TFields fields = SplitFields(ChunkFirstLine(chunk));
    if (fields.empty())
      return;
    user = FUserList.FindByName(fields[0]);
    if (user == nullptr)
      return;
  }
  if (user->GetOpponent().empty())
    return;
  TUserInfo* partner = FUserList.FindByName(user->GetOpponent());
  if (partner == nullptr)
    return;
  if (!bound) {
    if (user->GetDuelSocket() != nullptr || !FromUsersHost(*user, connection))
      return;
    user->SetDuelSocket(&connection);
    // Sends only queue, so no record goes away during this walk.
    for (std::string& waiting : partner->FDuelQueue)
      connection.Send(MakeFrame(std::move(waiting)));
    std::vector<std::string>().swap(partner->FDuelQueue);
    partner->FDuelQueueBytes = 0;
  }
  if (IsConnectChunk(chunk))
    return;
  if (TConnection* partnerSocket = partner->GetDuelSocket()) {
    partnerSocket->Write(chunk);
    // A partner that reads slowly slows its sender down instead of filling our memory.
    connection.HoldReadsUntilDrained(*partnerSocket);
    return;
  }
  if (user->FDuelQueueBytes + chunk.size() > kMaxDuelQueueBytes) {
    connection.RequestClose();
    return;
  }
  user->FDuelQueueBytes += chunk.size();
  user->FDuelQueue.emplace_back(chunk);
}

void TMainForm::DuelServerSocketClientDisconnect(TConnection& connection) {
  TUserInfo* user = FUserList.FindByDuelSocket(&connection);
  if (user == nullptr)
    return;
  const std::string opponent = user->GetOpponent();
  user->SetOpponent({});
  user->SetDuelSocket(nullptr);
  std::vector<std::string>().swap(user->FDuelQueue);
  user->FDuelQueueBytes = 0;
  if (opponent.empty())
    return;
  if (const TUserInfo* partner = FUserList.FindByName(opponent))
    SendLine("Admin,ServerDuelDisconnect", partner->GetDuelSocket());
}
