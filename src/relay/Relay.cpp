#include "relay/Relay.h"

#include "lobby/Framing.h"
#include "lobby/SendLine.h"
#include "net/Connection.h"
#include "registry/UserList.h"
#include "relay/ChunkHead.h"

namespace {

/// A relay connection may only speak for a user from the host the user logged in from;
/// otherwise anyone who knows a paired user's name could take over that side of a duel.
bool FromUsersHost(const TUserInfo& user, const TConnection& relay) {
  const TConnection* lobby = user.GetSocket();
  return lobby != nullptr && lobby->Connected() && relay.Connected() && lobby->PeerAddressValue() == relay.PeerAddressValue();
}

}  // namespace

void TRelay::HandleDuelData(std::string_view chunk, TConnection& connection) {
  if (chunk.empty() || chunk.front() == '\0')
    return;
  TUserInfo* user = FUsers.FindByDuelSocket(&connection);
  const bool bound = user != nullptr;
  if (!bound) {
    const TFields fields = SplitFields(ChunkFirstLine(chunk));
    if (fields.empty())
      return;
    user = FUsers.FindByName(fields[0]);
    if (user == nullptr)
      return;
  }
  if (user->GetOpponent().empty())
    return;
  TUserInfo* partner = FUsers.FindByName(user->GetOpponent());
  if (partner == nullptr)
    return;
  if (!bound) {
    if (user->GetDuelSocket() != nullptr || !FromUsersHost(*user, connection))
      return;
    user->SetDuelSocket(&connection);
    if (auto held = FHeld.find(partner->GetDuelSocket()); held != FHeld.end()) {
      for (std::string& waiting : held->second.FChunks)
        connection.Send(MakeFrame(std::move(waiting)));
      FHeld.erase(held);
    }
  }
  if (IsConnectChunk(chunk))
    return;
  if (TConnection* partnerSocket = partner->GetDuelSocket()) {
    partnerSocket->Write(chunk);
    // A partner that reads slowly slows its sender down instead of filling our memory.
    connection.HoldReadsUntilDrained(*partnerSocket);
    return;
  }
  THeld& held = FHeld[&connection];
  if (held.FBytes + chunk.size() > kMaxDuelQueueBytes) {
    connection.RequestClose();
    return;
  }
  held.FBytes += chunk.size();
  held.FChunks.emplace_back(chunk);
}

void TRelay::EndRelay(TConnection& connection) {
  FHeld.erase(&connection);
  TUserInfo* user = FUsers.FindByDuelSocket(&connection);
  if (user == nullptr)
    return;
  const std::string opponent = user->GetOpponent();
  user->SetOpponent({});
  user->SetDuelSocket(nullptr);
  if (opponent.empty())
    return;
  if (const TUserInfo* partner = FUsers.FindByName(opponent))
    SendLine("Admin,ServerDuelDisconnect", partner->GetDuelSocket());
}

std::size_t TRelay::HeldChunks(const TConnection* connection) const {
  auto found = FHeld.find(connection);
  return found == FHeld.end() ? 0 : found->second.FChunks.size();
}
