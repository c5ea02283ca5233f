#include "lobby/Lobby.h"

#include "framing/SendLine.h"
#include "lobby/LobbySession.h"
#include "net/Connection.h"
#include "registry/UserList.h"

#include <algorithm>
#include <string>

namespace {

bool HasProposal(const TUserInfo& user, std::string_view name) {
  return std::find(user.FServerDuelProposals.begin(), user.FServerDuelProposals.end(), name) != user.FServerDuelProposals.end();
}

/// Relayed duels may only be accepted against these statuses: none, wants a duel, break.
bool AcceptsServerDuel(std::uint8_t status) { return status == 3 || status == 4 || status == 5; }

}  // namespace

bool TLobby::PassOn(const TFields& fields, TConnection& connection, std::string_view word, TToSender toSender) {
  const TUserInfo* sender = FindSender(fields, connection);
  if (sender == nullptr)
    return false;
  const TUserInfo* addressee = FUserList.FindByName(fields[2]);
  // Nobody duels with themselves: such a request or acceptance is only a way to hold
  // relay slots.
  if (addressee == nullptr || (addressee == sender && toSender == TToSender::kIgnored))
    return false;
  SendLine(sender->GetName() + "," + std::string(word), addressee->GetSocket());
  return true;
}

std::size_t TLobby::HandleRequestDuel(const TFields& fields, TConnection& connection) {
  PassOn(fields, connection, "RequestedDuel", TToSender::kIgnored);
  return 0;
}

std::size_t TLobby::HandleDuelOK(const TFields& fields, TConnection& connection) {
  PassOn(fields, connection, "ReceiveDuelOK", TToSender::kIgnored);
  return 0;
}

std::size_t TLobby::HandleDuelNG(const TFields& fields, TConnection& connection) {
  // A refusal asks nothing and pairs nobody: to oneself it goes on as any other.
  PassOn(fields, connection, "ReceiveDuelNG", TToSender::kPassedOn);
  return 0;
}

std::size_t TLobby::HandleRequestServerDuel(const TFields& fields, TConnection& connection) {
  if (!PassOn(fields, connection, "RequestedServerDuel", TToSender::kIgnored))
    return 0;
  // Only a proposal that reached its addressee can be accepted.
  TUserInfo* sender = FindSender(fields, connection);
  if (!HasProposal(*sender, fields[2]))
    sender->FServerDuelProposals.push_back(fields[2]);
  return 0;
}

std::size_t TLobby::HandleServerDuelOK(const TFields& fields, TConnection& connection) {
  TUserInfo* sender = FindSender(fields, connection);
  if (sender == nullptr)
    return 0;
  TUserInfo* addressee = FUserList.FindByName(fields[2]);
  if (addressee == nullptr || addressee == sender || !AcceptsServerDuel(addressee->GetStatus()))
    return 0;
  // Accepting what was never proposed would let anyone take over another user's pairing.
  if (!HasProposal(*addressee, sender->GetName()))
    return 0;
  SendLine(sender->GetName() + ",ReceiveServerDuelOK", addressee->GetSocket());
  SendLine(fields[2] + ",ReceiveServerDuelOK", &connection);
  std::erase(addressee->FServerDuelProposals, sender->GetName());
  addressee->SetOpponent(sender);
  sender->SetOpponent(addressee);
  return 0;
}

void TLobby::CloseServerDuelProposals(const TConnection& connection) {
  const TLobbySession* session = TLobbySession::Find(connection);
  if (session == nullptr)
    return;
  for (const auto& weak : session->FUsers) {
    const auto leaving = weak.lock();
    if (!leaving)
      continue;
    for (int j = 0; j < FUserList.Count(); ++j)
      std::erase(FUserList.GetUser(j)->FServerDuelProposals, leaving->GetName());
  }
}
