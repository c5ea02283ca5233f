#include "lobby/Lobby.h"

#include "config/Settings.h"
#include "lobby/ChatHistory.h"
#include "lobby/LobbyEvents.h"
#include "lobby/LobbyTexts.h"
#include "net/Connection.h"
#include "net/Delay.h"
#include "net/MemoryBudget.h"
#include "registry/UserList.h"

#include <algorithm>
#include <array>
#include <utility>

TLobby::TLobby(TEventLoop& loop, TUserList& users, const TSettings& settings, TChatHistory& chat, TLobbyEvents& events,
               TMemoryBudget& budget, TLobbyOptions options)
    : FLoop(loop), FUserList(users), FSettings(settings), FChatHistory(chat), FEvents(events), FBudget(budget),
      FOptions(std::move(options)), FAccessLogBudget(FOptions.FLogFreeSpace, FOptions.FMinLogFreeBytes),
      FDenyListLoader(loop, std::string(kDenyListPath), [this](TDenyList list) { FDenyList = std::move(list); }),
      FStatusWindow(loop) {}

TLobby::~TLobby() = default;

void TLobby::HandleAccept(TConnection& connection) {
  connection.SetDeadline(std::chrono::seconds(FSettings.FLimits.FLoginTimeout), kClosedNotLoggedIn);
}

TLobby::TSession& TLobby::Session(TConnection& connection) {
  auto found = FSessions.find(&connection);
  if (found == FSessions.end())
    found = FSessions.emplace(&connection, TSession(std::chrono::steady_clock::now())).first;
  return found->second;
}

void TLobby::HandleLobbyData(std::string_view text, TConnection& connection) {
  // Each connection reassembles its own text: one client's half line never joins another's.
  TSession& session = Session(connection);
  FPendingLogins.BeginRead(connection.Id());
  const auto maxLine = static_cast<std::size_t>(FSettings.FLimits.FMaxLineBytes);
  TLineAssembler::TFeedResult fed;
  try {
    fed = session.FAssembler.Feed(text, maxLine, [&](std::string_view line) {
      Admit(line, connection, session);
      return true;
    });
  } catch (...) {
    NoteHeld(connection, session);
    throw;
  }
  if (fed == TLineAssembler::TFeedResult::kOverflow)
    connection.RequestClose(kClosedLineTooLong);
  NoteHeld(connection, session);
  FEvents.UsersChanged();
}

void TLobby::Admit(std::string_view line, TConnection& connection, TSession& session) {
  // Once one message waits, every later one waits behind it: nothing is reordered.
  if (session.FWaiting.empty() && TakeTurn(line, connection, session)) {
    DispatchOrDefer(line, connection);
    return;
  }
  session.FWaitingBytes += line.size();
  session.FWaiting.emplace_back(line);
}

namespace {

bool IsLogin(std::string_view line) {
  if (line.find("NewUser") == std::string_view::npos)
    return false;
  const TFields fields = SplitFields(line);
  return fields.size() >= 2 && fields[1] == "NewUser";
}

}  // namespace

bool TLobby::TakeTurn(std::string_view line, const TConnection& connection, TSession& session) {
  const auto now = std::chrono::steady_clock::now();
  const auto& limits = FSettings.FLimits;
  const double rate = static_cast<double>(limits.FMessageRate), loginRate = static_cast<double>(limits.FLoginRate);
  // A burst of three seconds' worth of messages, and of five seconds' worth of logins.
  if (!IsLogin(line))
    return session.FMessages.Take(now, rate, 3 * rate);
  TTokenBucket& logins = LoginBucket(connection.PeerAddressValue(), now);
  if (logins.UntilNext(now, loginRate, 5 * loginRate).count() > 0) {
    // Only the first waiting message is ever asked again, so the flag is that login's.
    if (!session.FLoginDelayCounted) {
      session.FLoginDelayCounted = true;
      ++FStats.FLoginsRateDelayed;
    }
    return false;
  }
  if (!session.FMessages.Take(now, rate, 3 * rate))
    return false;
  logins.Take(now, loginRate, 5 * loginRate);
  return true;
}

std::chrono::milliseconds TLobby::UntilTurn(std::string_view line, const TConnection& connection, TSession& session) {
  const auto now = std::chrono::steady_clock::now();
  const auto& limits = FSettings.FLimits;
  const double rate = static_cast<double>(limits.FMessageRate), loginRate = static_cast<double>(limits.FLoginRate);
  std::chrono::milliseconds wait = session.FMessages.UntilNext(now, rate, 3 * rate);
  if (IsLogin(line))
    wait = std::max(wait, LoginBucket(connection.PeerAddressValue(), now).UntilNext(now, loginRate, 5 * loginRate));
  return wait;
}

TTokenBucket& TLobby::LoginBucket(std::uint32_t address, TTokenBucket::TTime now) {
  // Addresses come and go: past this many, those back at their full burst are forgotten,
  // which changes nothing for them.
  constexpr std::size_t kManyAddresses = 4096;
  if (FLoginBuckets.size() >= kManyAddresses && !FLoginBuckets.contains(address)) {
    const double rate = static_cast<double>(FSettings.FLimits.FLoginRate);
    for (auto it = FLoginBuckets.begin(); it != FLoginBuckets.end();)
      it = it->second.Full(now, rate, 5 * rate) ? FLoginBuckets.erase(it) : std::next(it);
  }
  return FLoginBuckets.try_emplace(address, now).first->second;
}

void TLobby::ResumeSession(const std::weak_ptr<TConnection>& weak) {
  const auto connection = weak.lock();
  if (!connection || !connection->Connected() || connection->CloseRequested())
    return;
  auto found = FSessions.find(connection.get());
  if (found == FSessions.end())
    return;
  TSession& session = found->second;
  while (!session.FWaiting.empty() && TakeTurn(session.FWaiting.front(), *connection, session)) {
    const std::string line = std::move(session.FWaiting.front());
    session.FWaiting.pop_front();
    session.FLoginDelayCounted = false;
    session.FWaitingBytes -= line.size();
    DispatchOrDefer(line, *connection);
  }
  NoteHeld(*connection, session);
  FEvents.UsersChanged();
}

void TLobby::NoteHeld(TConnection& connection, TSession& session) {
  FBudget.Hold(connection, session.FAssembler.HeldBytes() + session.FWaitingBytes + FPendingLogins.HeldBytes(connection.Id()));
  if (session.FWaiting.empty()) {
    connection.ReleaseReads();
    return;
  }
  // The flood waits in the sender's own TCP window while its turn comes.
  connection.HoldReads();
  if (!session.FResume)
    session.FResume = std::make_unique<TDelay>(FLoop);
  if (!session.FResume->Pending())
    session.FResume->Start(UntilTurn(session.FWaiting.front(), connection, session),
                           [this, weak = connection.weak_from_this()] { ResumeSession(weak); });
}

void TLobby::DispatchOrDefer(std::string_view line, TConnection& connection) {
  // While the connection's login waits for its host name, its messages wait behind it.
  if (!DeferLobbyMessage(line, connection))
    DispatchLobbyMessage(line, connection);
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
  FSessions.erase(&connection);
  FBudget.Hold(connection, 0);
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
  const bool registered = position >= 0 && FUserList.RemoveBySocket(&connection) >= 0;
  if (registered) {
    AddChatLine(name + std::string(kHasDisconnected));
    BroadcastLine("Admin,DisconnectUser," + name + ",\"" + TimeStamp() + "\"");
  }
  FEvents.UsersChanged();
  if (registered)
    BroadcastStatusChange();
  else
    BroadcastUnregisteredDeparture();
}

void TLobby::ForgetConnections() { FSessions.clear(); }

std::size_t TLobby::CarriedBytes() const {
  std::size_t bytes = 0;
  for (const auto& [connection, session] : FSessions)
    bytes += session.FAssembler.Carried().size() + session.FWaitingBytes;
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
