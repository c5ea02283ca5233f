#include "lobby/Lobby.h"

#include "config/Settings.h"
#include "lobby/ChatHistory.h"
#include "lobby/LobbyEvents.h"
#include "lobby/LobbyTexts.h"
#include "net/Connection.h"
#include "registry/UserList.h"

#include <array>
#include <utility>

TLobby::TLobby(TEventLoop& loop, TUserList& users, const TSettings& settings, TChatHistory& chat, TLobbyEvents& events,
               TLobbyOptions options)
    : FLoop(loop), FUserList(users), FSettings(settings), FChatHistory(chat), FEvents(events), FOptions(std::move(options)) {}

TLobby::~TLobby() = default;

void TLobby::HandleAccept(TConnection& connection) {
  connection.SetDeadline(std::chrono::seconds(FSettings.FLimits.FLoginTimeout), kClosedNotLoggedIn);
}

void TLobby::HandleLobbyData(std::string_view text, TConnection& connection) {
  // Each connection reassembles its own text: one client's half line never joins another's.
  TLineAssembler assembler;
  if (auto found = FRecvRest.find(&connection); found != FRecvRest.end()) {
    assembler = std::move(found->second);
    FRecvRest.erase(found);
  }
  struct TKeep {
    TLobby& Lobby;
    TConnection& Connection;
    TLineAssembler& Assembler;
    ~TKeep() {
      // Kept also when a handler's error abandons the rest of the text.
      if (!Assembler.Empty() && Connection.Connected() && !Connection.CloseRequested())
        Lobby.FRecvRest[&Connection] = std::move(Assembler);
    }
  } keep{*this, connection, assembler};
  FPendingLogins.BeginRead(connection.Id());
  const auto fed = assembler.Feed(text, kMaxRecvRest, [&](std::string_view line) {
    // While the connection's login waits for its host name, its messages wait behind it.
    if (!DeferLobbyMessage(line, connection))
      DispatchLobbyMessage(line, connection);
    return true;
  });
  if (fed == TLineAssembler::TFeedResult::kOverflow)
    connection.RequestClose();
  FEvents.UsersChanged();
}

void TLobby::DispatchLobbyMessage(std::string_view line, TConnection& connection) {
  using THandler = void (TLobby::*)(const TFields&, TConnection&);
  static constexpr std::array<std::pair<std::string_view, THandler>, 8> kCommands{{
      {"NewUser", &TLobby::HandleNewUser},
      {"UserInfo", &TLobby::HandleUserInfo},
      {"RequestDuel", &TLobby::HandleRequestDuel},
      {"DuelOK", &TLobby::HandleDuelOK},
      {"DuelNG", &TLobby::HandleDuelNG},
      {"ServerDuelOK", &TLobby::HandleServerDuelOK},
      {"RequestServerDuel", &TLobby::HandleRequestServerDuel},
      {"Chat", &TLobby::HandleChat},
  }};
  TFields fields = SplitFields(line);
  if (fields.size() < 2)
    return;
  for (const auto& [word, handler] : kCommands) {
    if (fields[1] == word) {
      (this->*handler)(fields, connection);
      return;
    }
  }
}

void TLobby::HandleDeparture(TConnection& connection) {
  FRecvRest.erase(&connection);
  std::string name;
  int position = -1;
  // The later of two users on one connection is the one whose position comes back.
  for (int i = FUserList.Count() - 1; i >= 0; --i) {
    if (FUserList.GetUser(i)->GetSocket() == &connection) {
      name = FUserList.GetUser(i)->GetName();
      position = i;
      break;
    }
  }
  CloseServerDuelProposals(connection);
  if (position >= 0 && FUserList.RemoveBySocket(&connection) >= 0) {
    AddChatLine(name + std::string(kHasDisconnected));
    BroadcastLine("Admin,DisconnectUser," + name + ",\"" + TimeStamp() + "\"");
  }
  FEvents.UsersChanged();
  BroadcastUpdateStatus();
}

void TLobby::ForgetConnections() { FRecvRest.clear(); }

std::size_t TLobby::CarriedBytes() const {
  std::size_t bytes = 0;
  for (const auto& [connection, assembler] : FRecvRest)
    bytes += assembler.Carried().size();
  return bytes;
}

void TLobby::AddChatLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 17);
  line.append(text).append(" ").append(TimeStamp());
  FChatHistory.Append(line);
  FEvents.ChatLineAdded(line);
}

std::string TLobby::TimeStamp() const { return FormatTimeStamp(Now()); }
