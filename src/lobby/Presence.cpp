/*
 * Applies a user's status update and relays a chat line, both finding the user through the
 * connection's own session. The handlers return the bytes to charge as broadcast: chat passes on
 * what BroadcastLine reports, a status update returns 0.
 */
#include "lobby/Lobby.h"

#include "config/Settings.h"
#include "net/Notice.h"
#include "lobby/LobbySession.h"
#include "net/Connection.h"
#include "registry/UserList.h"

#include <cstdint>

TUserInfo* TLobby::FindSender(const TFields& fields, const TConnection& connection) const {
  if (fields.empty())
    return nullptr;
  const TLobbySession* session = TLobbySession::Find(connection);
  return session != nullptr ? session->UserNamed(fields[0]) : nullptr;
}

std::size_t TLobby::HandleUserInfo(const TFields& fields, TConnection& connection) {
  const TLobbySession* session = TLobbySession::Find(connection);
  if (TUserInfo* user = session != nullptr ? session->FirstUser() : nullptr) {
    const std::uint8_t before = user->GetStatus();
    // Fields 2 and 3 are read unchecked, so the command's row must ask for at least four fields.
    user->SetStatusText(fields[2]);
    user->SetWaitText(fields[3]);
    // The wait flag alone, or another word of the same code, waits for the periodic list.
    if (user->GetStatus() != before)
      BroadcastStatusChange();
  }
  FNotices.Notice({TNotice::TKind::kUsersChanged});
  return 0;
}

std::size_t TLobby::HandleChat(const TFields& fields, TConnection& connection) {
  // With a limit of 100, text of 199 bytes passes and 200 is dropped; a limit of zero or less
  // turns the check off.
  const std::string& text = fields[2];
  // The limit counts full-width characters, two bytes each; widened so no limit overflows.
  if (FSettings.FCharLimit > 0 && static_cast<std::int64_t>(text.size()) >= 2 * static_cast<std::int64_t>(FSettings.FCharLimit))
    return 0;
  const TUserInfo* sender = FindSender(fields, connection);
  if (sender == nullptr)
    return 0;
  const std::string& name = sender->GetName();
  std::string line;
  line.reserve(name.size() + 3 + text.size());
  line.append(name).append(" > ").append(text);
  AddChatLine(line);
  std::string message;
  // The fixed parts take 17 of the 40 extra bytes, which leaves 23 for the time stamp; a longer
  // one only costs a reallocation.
  message.reserve(name.size() + text.size() + 40);
  message.append(name).append(",ServerChat,\"").append(text).append("\",\"").append(TimeStamp()).append("\"");
  ++FStats.FChatLines;
  return BroadcastLine(message);
}
