#include "lobby/Lobby.h"

#include "access/DenyList.h"
#include "access/LockedDenyFile.h"
#include "chatlog/ChatHistory.h"
#include "config/IntegerConversion.h"
#include "config/Settings.h"
#include "framing/SendLine.h"
#include "lobby/LobbySession.h"
#include "lobby/LobbyTexts.h"
#include "lobby/NameCheck.h"
#include "lobby/TextBounds.h"
#include "net/Connection.h"
#include "net/Notice.h"
#include "registry/UserList.h"

#include <algorithm>
#include <stdexcept>

namespace {

/// Fields from 5 on are the client's own items, copied into the access line only.
constexpr std::size_t kFieldsWithoutItems = 6;

/// An access line takes the client's items only up to this length: a client controls
/// every byte of them, and the day's file and list keep every line.
constexpr std::size_t kMaxAccessLineBytes = 1024;

/// The client's items: field 5, the count n in field 6, then n more fields, each cut to
/// fieldBytes, and no more of them once the line is full. Only called once the count
/// has been checked against the fields present.
void AppendItems(std::string& line, const TFields& fields, std::size_t fieldBytes) {
  if (fields.size() <= kFieldsWithoutItems)
    return;
  line.append(",").append(CutToBytes(fields[5], fieldBytes)).append(",").append(CutToBytes(fields[6], fieldBytes));
  const std::int32_t count = StrToInt(fields[6]);
  for (std::int32_t k = 0; k < count && line.size() < kMaxAccessLineBytes; ++k)
    line.append(",").append(CutToBytes(fields[7 + static_cast<std::size_t>(k)], fieldBytes));
}

std::string BuildAccessLine(const TLoginAttempt& attempt, std::string_view hostName, std::size_t nameBytes) {
  std::string line;
  line.append(attempt.FTime).append(",").append(CutToBytes(attempt.FFields[0], nameBytes)).append(",").append(attempt.FAddress);
  line.append(",").append(hostName);
  AppendItems(line, attempt.FFields, nameBytes);
  return line;
}

}  // namespace

std::size_t TLobby::HandleNewUser(const TFields& fields, TConnection& connection) {
  // A connection that has already gone can be neither answered nor registered.
  if (!connection.Connected())
    return 0;
  if (fields.size() > kFieldsWithoutItems) {
    // Counted from field 7 up to the terminator field, which is the last.
    const std::int64_t present = static_cast<std::int64_t>(fields.size()) - 7;
    if (StrToInt(fields[6]) > present)
      return 0;
  }
  TLoginAttempt attempt{fields, FormatClockTime(Now()), connection.PeerAddress()};
  if (!FSettings.FDNSFlag)
    return CompleteNewUser(attempt, {}, &connection);
  StartHostLookup(std::move(attempt), connection);
  return 0;
}

std::size_t TLobby::CompleteNewUser(const TLoginAttempt& attempt, std::string_view hostName, TConnection* connection) {
  const TFields& fields = attempt.FFields;
  const TLocalTime today = Now();
  if (today.DayNumber() != FAccessLogDay) {
    FAccessLog.clear();
    FAccessOutcomes.clear();
    FAccessLogFile.Forget();
    FAccessLogBudget.NewDay();
  }
  FAccessLogDay = today.DayNumber();
  const auto nameBytes = static_cast<std::size_t>(FSettings.FLimits.FMaxNameBytes);
  std::string line = BuildAccessLine(attempt, hostName, nameBytes);
  const std::string& name = fields[0];
  // A name past the bound is refused as a forged one: it would travel in every status
  // list and arrival to every user.
  const bool denied = FDenyList->Denies(line);
  // The operator's own name is kept for announcements: nobody may speak as the operator.
  const bool badName = name.size() > nameBytes || !IsSafeUserName(name) || name == FSettings.FOperatorName;
  const bool live = connection != nullptr && connection->Connected();
  const bool nameInUse = FUserList.FindByName(name) != nullptr;
  const bool succeeds = live && !denied && !badName && !nameInUse;
  const TAccessOutcome outcome = denied    ? TAccessOutcome::kDenied
                                 : badName ? TAccessOutcome::kRefused
                                 : nameInUse ? TAccessOutcome::kNameInUse
                                 : live      ? TAccessOutcome::kOk
                                             : TAccessOutcome::kLoaded;
  const std::string loginLine = succeeds ? line : std::string();
  RecordAccessLine(std::move(line), attempt.FAddress, outcome, today);

  // Its attempt is on record; a connection that went meanwhile gets nothing more.
  if (!live)
    return 0;
  if (denied || badName) {
    ++(denied ? FStats.FLoginsDenied : FStats.FLoginsRefusedName);
    SendLine("Admin,AccessDeny", connection);
    return 0;
  }
  if (!succeeds) {
    ++FStats.FLoginsDuplicate;
    SendLine("Admin,AlreadyConnectName," + name, connection);
    return 0;
  }
  if (fields.size() < 5)
    return 0;
  const std::int32_t wanted = StrToInt(fields[4]);
  if (wanted > 0)
    SendLine(BuildChatReplay(wanted), connection);
  TUserInfo& user = RegisterUser(name, *connection, fields[2], fields[3]);
  user.FLoginLine = loginLine;
  user.FHostName = std::string(hostName);
  user.FLoginTime = FOptions.FUnixClock();
  ++FStats.FLoginsOk;
  connection->ClearDeadline();
  BroadcastLoginStatus(*connection);
  AddChatLine(name + std::string(kHasConnected));
  // Arrivals count against the broadcast budget but never wait: the login rate bounds them.
  const std::size_t arrival = BroadcastLine("Admin,ConnectUser," + name + ",\"" + TimeStamp() + "\"");
  SendLine("Admin,ServerVersion,2," + std::to_string(FSettings.FSoftVersion), connection);
  SendLine("Admin,IPAddressCheck," + connection->PeerAddress(), connection);
  return arrival;
}

TUserInfo& TLobby::RegisterUser(std::string_view name, TConnection& connection, std::string_view statusWord,
                                std::string_view waitWord) {
  TUserInfo& user = FUserList.AddUser(name, &connection, statusWord, waitWord);
  FGate.Session(connection).FUsers.push_back(user.weak_from_this());
  return user;
}

void TLobby::RecordAccessLine(std::string line, const std::string& address, TAccessOutcome outcome, const TLocalTime& today) {
  const bool successful = outcome == TAccessOutcome::kOk;
  const std::size_t bytes = line.size() + 2;
  const auto budget = static_cast<std::uint64_t>(FSettings.FLimits.FAccessLogBytesPerAddress);
  const auto verdict = FAccessLogBudget.Check(address, bytes, successful, budget, std::chrono::steady_clock::now(),
                                              [this](const std::string& text) { FNotices.Notice({TNotice::TKind::kError, text}); });
  // A line left out is neither on disk nor in the day's list: it costs nothing to keep.
  if (verdict != TAccessLogBudget::TVerdict::kWrite)
    return;
  FAccessLog.push_back(std::move(line));
  FAccessOutcomes.push_back(outcome);
  FAccessLogFile.Write(TAccessLogFile::PathFor(today), FAccessLog);
}

std::string TLobby::BuildChatReplay(std::int32_t wanted) const {
  const std::size_t count = FChatHistory.Count();
  const std::size_t n = std::min(static_cast<std::size_t>(wanted), count);
  std::string reply = "Admin,LogString," + std::to_string(n);
  for (std::size_t i = count - n; i < count; ++i)
    reply.append(",\"").append(FChatHistory.Line(i)).append("\"");
  return reply;
}

void TLobby::LoadAccessLog() {
  const TLocalTime today = Now();
  if (FAccessLogFile.Load(TAccessLogFile::PathFor(today), FAccessLog))
    FAccessOutcomes.assign(FAccessLog.size(), TAccessOutcome::kLoaded);
  FAccessLogDay = today.DayNumber();
}

void TLobby::ReloadDenyList(std::function<void(std::optional<std::size_t>)> onDone) { FDenyListLoader.Reload(std::move(onDone)); }

void TLobby::LoadDenyList() {
  std::string content;
  if (!ReadDenyFile(std::string(kDenyListPath), content))
    return;
  try {
    FDenyList = std::make_shared<const TDenyList>(TDenyList::FromText(std::move(content)));
  } catch (const std::length_error&) {
    // Like a file that cannot be read: the list in force stays.
    return;
  }
  TellOfNulByte();
}
