#include "lobby/Lobby.h"

#include "config/Settings.h"
#include "framing/SendLine.h"
#include "net/Connection.h"
#include "registry/UserList.h"

std::string TLobby::OperatorChat(std::string_view text) const {
  std::string message;
  message.reserve(FSettings.FOperatorName.size() + text.size() + 40);
  message.append(FSettings.FOperatorName).append(",ServerChat,\"").append(text).append("\",\"").append(TimeStamp()).append("\"");
  return message;
}

bool TLobby::Kick(std::uint64_t id, const std::optional<std::string>& message) {
  TUserInfo* user = FUserList.FindById(id);
  TConnection* socket = user != nullptr ? user->GetSocket() : nullptr;
  if (socket == nullptr)
    return false;
  // Queued before the forced disconnect's notice, so the user reads why first.
  if (message)
    SendLine(OperatorChat(*message), socket);
  SendLine("Admin,AccessDeny", socket);
  // A client that does not leave when asked is made to.
  socket->SetDeadline(FOptions.FForcedCloseAfter, kClosedByOperator);
  return true;
}

void TLobby::Announce(std::string_view text) {
  AddChatLine(FSettings.FOperatorName + " > " + std::string(text));
  BroadcastLine(OperatorChat(text));
}
