#include "app/MainForm.h"
#include "net/Connection.h"

#include <algorithm>
#include <string>

namespace {

/// Passes a negotiation message on to the user named in field 2: the sender's name and
/// the word. True when the message went to a live connection.
bool PassOn(TMainForm& form, const TFields& fields, TConnection& connection, std::string_view word) {
  if (fields.size() < 3)
    return false;
  const TUserInfo* sender = form.FindSender(fields, connection);
  if (sender == nullptr)
    return false;
  const TUserInfo* addressee = form.FUserList.FindByName(fields[2]);
  if (addressee == nullptr)
    return false;
  TConnection* socket = addressee->GetSocket();
  const bool delivered = socket != nullptr && socket->Connected();
  form.SendLine(sender->GetName() + "," + std::string(word), socket);
  return delivered;
}

bool HasProposal(const TUserInfo& user, std::string_view name) {
  return std::find(user.FServerDuelProposals.begin(), user.FServerDuelProposals.end(), name) != user.FServerDuelProposals.end();
}

/// Relayed duels may only be accepted against these statuses: none, wants a duel, break.
bool AcceptsServerDuel(std::uint8_t status) { return status == 3 || status == 4 || status == 5; }

}  // namespace

void TMainForm::HandleRequestDuel(const TFields& fields, TConnection& connection) { PassOn(*this, fields, connection, "RequestedDuel"); }

void TMainForm::HandleDuelOK(const TFields& fields, TConnection& connection) { PassOn(*this, fields, connection, "ReceiveDuelOK"); }

void TMainForm::HandleDuelNG(const TFields& fields, TConnection& connection) { PassOn(*this, fields, connection, "ReceiveDuelNG"); }

void TMainForm::HandleRequestServerDuel(const TFields& fields, TConnection& connection) {
  if (!PassOn(*this, fields, connection, "RequestedServerDuel"))
    return;
  // Only a proposal that reached its addressee can be accepted. Looked up again: the
  // sender is not kept across a send.
  TUserInfo* sender = FindSender(fields, connection);
  if (sender != nullptr && !HasProposal(*sender, fields[2]))
    sender->FServerDuelProposals.push_back(fields[2]);
}

void TMainForm::HandleServerDuelOK(const TFields& fields, TConnection& connection) {
  if (fields.size() < 3)
    return;
  const TUserInfo* sender = FindSender(fields, connection);
  if (sender == nullptr)
    return;
  const TUserInfo* addressee = FUserList.FindByName(fields[2]);
  if (addressee == nullptr || !AcceptsServerDuel(addressee->GetStatus()))
    return;
  // Accepting what was never proposed would let anyone take over another user's pairing.
  const std::string senderName = sender->GetName();
  if (!HasProposal(*addressee, senderName))
    return;
  SendLine(senderName + ",ReceiveServerDuelOK", addressee->GetSocket());
  SendLine(fields[2] + ",ReceiveServerDuelOK", &connection);
  if (TUserInfo* proposer = FUserList.FindByName(fields[2])) {
    std::erase(proposer->FServerDuelProposals, senderName);
    proposer->SetOpponent(senderName);
  }
  if (TUserInfo* accepter = FUserList.FindByName(senderName))
    accepter->SetOpponent(fields[2]);
}

void TMainForm::CloseServerDuelProposals(const TConnection& connection) {
  for (int i = 0; i < FUserList.Count(); ++i) {
    const TUserInfo* leaving = FUserList.GetUser(i);
    if (leaving->GetSocket() != &connection)
      continue;
    for (int j = 0; j < FUserList.Count(); ++j)
      std::erase(FUserList.GetUser(j)->FServerDuelProposals, leaving->GetName());
  }
}
