#include "lobby/Lobby.h"

#include "access/LockedDenyFile.h"
#include "base/Notice.h"
#include "chatlog/ChatHistory.h"
#include "chatlog/ChatSpool.h"
#include "config/Settings.h"
#include "lobby/LobbySession.h"
#include "lobby/LobbyTexts.h"
#include "net/Connection.h"
#include "net/Delay.h"
#include "net/MemoryBudget.h"
#include "registry/UserList.h"

#include <algorithm>
#include <utility>

TLobby::TLobby(TEventLoop& loop, TUserList& users, const TSettings& settings, TChatHistory& chat, TNoticeSink& notices,
               TMemoryBudget& budget, TLobbyOptions options)
    : FLoop(loop), FUserList(users), FSettings(settings), FChatHistory(chat), FNotices(notices), FBudget(budget),
      FOptions(std::move(options)), FAccessLogBudget(FOptions.FLogFreeSpace, FOptions.FMinLogFreeBytes),
      FDenyListLoader(loop, std::string(kDenyListPath),
                      [this](TDenyListLoader::TShared& list) {
                        std::swap(FDenyList, list);
                        TellOfNulByte();
                      }),
      FStatusWindow(loop), FCommands(MakeCommandTable()),
      FGate(loop, settings.FLimits, budget, FStats,
            {.Route = [this](const TFields& fields, const TConnection&) { return FCommands.Find(fields); },
             .OnResumed = [this] { FNotices.Notice({TNotice::TKind::kUsersChanged}); }}) {}

TLobby::~TLobby() = default;

void TLobby::HandleAccept(TConnection& connection) {
  connection.SetDeadline(std::chrono::seconds(FSettings.FLimits.FLoginTimeout), kClosedNotLoggedIn);
}

void TLobby::HandleLobbyData(std::string_view text, TConnection& connection) {
  FGate.Feed(text, connection);
  FNotices.Notice({TNotice::TKind::kUsersChanged});
}

TCommandTable TLobby::MakeCommandTable() {
  using THandler = std::size_t (TLobby::*)(const TFields&, TConnection&);
  auto row = [this](std::string_view word, std::size_t fewestFields, TCommandCost cost, THandler handler) {
    return TCommand{word, fewestFields, cost,
                    [this, handler](const TFields& fields, TConnection& connection) { return (this->*handler)(fields, connection); }};
  };
  using enum TCommandCost;
  return TCommandTable({
      row("NewUser", 2, kLogin, &TLobby::HandleNewUser),
      row("UserInfo", 4, kMessage, &TLobby::HandleUserInfo),
      row("RequestDuel", 3, kMessage, &TLobby::HandleRequestDuel),
      row("DuelOK", 3, kMessage, &TLobby::HandleDuelOK),
      row("DuelNG", 3, kMessage, &TLobby::HandleDuelNG),
      row("ServerDuelOK", 3, kMessage, &TLobby::HandleServerDuelOK),
      row("RequestServerDuel", 3, kMessage, &TLobby::HandleRequestServerDuel),
      row("Chat", 3, kBroadcast, &TLobby::HandleChat),
  });
}

void TLobby::HandleDeparture(TConnection& connection) {
  // What the gate kept of the connection goes with it, once this handling has ended.
  const TLobbySession* session = TLobbySession::Find(connection);
  // The later of two users on one connection is the one announced.
  const TUserInfo* last = session != nullptr ? session->LastUser() : nullptr;
  const std::string name = last != nullptr ? last->GetName() : std::string();
  CloseServerDuelProposals(connection);
  EndRelaysOf(connection);
  const bool registered = last != nullptr && FUserList.RemoveBySocket(&connection) >= 0;
  if (registered) {
    AddChatLine(name + std::string(kHasDisconnected));
    FGate.ChargeBroadcast(connection, BroadcastLine("Admin,DisconnectUser," + name + ",\"" + TimeStamp() + "\""));
  }
  FNotices.Notice({TNotice::TKind::kUsersChanged});
  // A connection that goes without a user changed nobody's entry: no list would say more
  // than the last one.
  if (registered)
    BroadcastStatusChange();
}

void TLobby::EndRelaysOf(const TConnection& connection) {
  const TLobbySession* session = TLobbySession::Find(connection);
  if (session == nullptr)
    return;
  std::vector<std::weak_ptr<TConnection>> relays;
  for (const auto& weak : session->FUsers)
    if (const auto user = weak.lock(); user && user->GetDuelSocket() != nullptr)
      relays.push_back(user->GetDuelSocket()->weak_from_this());
  // Each close runs the relay's disconnect handling at once, while the users are still
  // registered (their partners get the notice); noted first, so a close that changes the
  // registry cannot upset the walk.
  for (const auto& weak : relays)
    if (const auto relay = weak.lock())
      relay->Close();
}

void TLobby::ForgetConnections() { FGate.ForgetAll(); }

std::size_t TLobby::CarriedBytes() const { return FGate.CarriedBytes(); }

void TLobby::AddChatLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 17);
  line.append(text).append(" ").append(TimeStamp());
  FChatHistory.Append(line);
  if (FChatSpool != nullptr)
    FChatSpool->Append(line);
  FNotices.Notice({TNotice::TKind::kChatLine, line});
}

std::string TLobby::TimeStamp() const { return FormatTimeStamp(Now()); }

void TLobby::TellOfNulByte() {
  // Saved as UTF-16, say: the entries the operator sees in the file are not in force.
  // Appended piece by piece: g++ 12 takes the chain of temporaries for an overflow.
  if (std::optional<std::size_t> line = FDenyList->NulLine()) {
    std::string text(kDenyListPath);
    text.append(" holds a NUL byte on line ").append(std::to_string(*line));
    text.append(": the lines from there on are not in force (was it saved as UTF-16?)");
    FNotices.Notice({TNotice::TKind::kError, std::move(text)});
  }
}
