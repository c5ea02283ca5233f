/*
 * Answers the console and the operator API from the live server: queries copy rows and facts out
 * of the user list, the relay, the settings and the lobby, while commands go through the lobby and
 * leave an entry in the audit trail. An entry is written once the lobby has answered, so it
 * carries the actual result; a deny list reload answers through a callback and is audited there.
 * The constructor loads the audit trail and starts the ban expiry timer, which the destructor
 * stops.
 */
#include "app/OperatorDesk.h"

#include "access/LockedDenyFile.h"
#include "app/AppTexts.h"
#include "app/MainForm.h"
#include "chatlog/ChatHistory.h"
#include "config/Texts.h"
#include "lobby/Lobby.h"
#include "net/Connection.h"
#include "net/Notice.h"
#include "net/Timer.h"
#include "registry/StatusWords.h"
#include "registry/UserList.h"
#include "relay/Relay.h"

#include <filesystem>

#ifndef LOBBYD_VERSION
// The build may define the version itself; without one the server facts carry this word.
#define LOBBYD_VERSION "unknown"
#endif

// FForm is declared before FAudit, so it is bound before either audit callback can run. OnLogInfo
// is tested at each line, so its handler may be set after the desk is made.
TOperatorDesk::TOperatorDesk(TMainForm& form, const TServerParts& parts, TNoticeSink& notices)
    : FForm(form), FParts(parts), FNotices(notices), FStarted(parts.FOptions.FUnixClock()),
      FAudit(
          parts.FOptions.FClock, parts.FOptions.FUnixClock,
          [this](const std::string& line) {
            // The server's log gets the same line.
            if (FForm.OnLogInfo)
              FForm.OnLogInfo("lobbyd: audit " + line);
          },
          [this](const std::string& error) { FForm.ReportError(error); }) {
  FAudit.Load();
  // Passes true because a list is in force by the time the timer fires. The start-up check with
  // false is the caller's to make; the constructor makes none.
  FExpiryTimer = std::make_unique<TTimer>(parts.FLoop, parts.FOptions.FBanCheckInterval, [this] { ExpireBans(true); });
  FExpiryTimer->Start();
}

// The timer's callback holds a bare this, so it is stopped before any member goes. Reload answers
// still to come are held off by FLife instead.
TOperatorDesk::~TOperatorDesk() { FExpiryTimer->Stop(); }

std::vector<TUserRow> TOperatorDesk::UserRows() const {
  const TUserList& list = FParts.FUserList;
  std::vector<TUserRow> rows;
  rows.reserve(static_cast<std::size_t>(list.Count()));
  // Rows keep the list's order. The pointer is used without a check, which relies on each index
  // below Count() having a user.
  for (int i = 0; i < list.Count(); ++i) {
    const TUserInfo* user = list.GetUser(i);
    rows.push_back({user->GetId(), user->GetName(), user->GetStatus(), user->GetWaitText() == kWaitNG});
  }
  return rows;
}

std::vector<std::string> TOperatorDesk::StatusWords() const { return {std::begin(kStatusWords), std::end(kStatusWords)}; }

const std::deque<std::string>& TOperatorDesk::ChatLines() const { return FParts.FChatHistory.Lines(); }

TLocalTime TOperatorDesk::Now() const { return FParts.FLobby.Now(); }

// An unknown id is audited too, with an empty name and, for id 42, the result "no user 42". Kick
// below records only a user it did force off.
void TOperatorDesk::Disconnect(std::uint64_t id, const TActor& actor) {
  const TUserInfo* user = FParts.FUserList.FindById(id);
  // Copied before the kick, so the audit entry does not depend on the user's record afterwards.
  const std::string name = user != nullptr ? user->GetName() : std::string();
  FAudit.Add({actor, "kick", name, {}, FParts.FLobby.Kick(id, std::nullopt) ? "forced off" : "no user " + std::to_string(id)});
}

void TOperatorDesk::ReloadDenyList(const TActor& actor) {
  // The answer may come after this call has returned, so actor is copied, and life is checked
  // before this is touched.
  FParts.FLobby.ReloadDenyList([this, life = std::weak_ptr<int>(FLife), actor](std::optional<std::size_t> entries) {
    if (life.expired())
      return;
    // Without the file, or with one that cannot be read, the list in force stays: say
    // which, and how many entries hold.
    std::error_code ec;
    // The error_code form does not throw; a failed check gives false and is told as a missing
    // file.
    const bool exists = std::filesystem::exists(std::string(kDenyListPath), ec);
    // entries is tested for having a value, not for being above zero: an empty file that loads
    // counts as loaded.
    const std::string_view text = entries ? kDenyListLoaded : exists ? kDenyListUnreadable : kNoDenyListFile;
    // The operator is told the size of the list in force, which after a failed load is still the
    // earlier one.
    std::string said = FormatText(text, std::to_string(FParts.FLobby.DenyEntryCount()));
    std::string result = entries ? std::to_string(*entries) + " entries" : exists ? "unreadable" : "no file";
    if (std::optional<std::size_t> nul = FParts.FLobby.DenyListNulLine(); nul && entries) {
      said += FormatText(kDenyListEndsAtNul, std::to_string(*nul));
      result += ", ending at a NUL byte on line " + std::to_string(*nul);
    }
    FNotices.Notice({TNotice::TKind::kMessage, said});
    FAudit.Add({actor, "reload", std::string(kDenyListPath), {}, result});
  });
}

TServerFacts TOperatorDesk::ServerFacts() const {
  TServerFacts facts{LOBBYD_VERSION, FStarted, static_cast<std::size_t>(FParts.FUserList.Count()), FParts.FRelay.ActiveDuels(), {}};
  // Goes by the key table, so a limit added there appears here without a change.
  for (const TLimitKey& key : kLimitKeys)
    facts.FLimits.emplace_back(key.FKey, FParts.FSettings.FLimits.*key.FField);
  return facts;
}

std::vector<TUserFacts> TOperatorDesk::UserFacts() const {
  std::vector<TUserFacts> users;
  const TUserList& list = FParts.FUserList;
  for (int i = 0; i < list.Count(); ++i) {
    const TUserInfo* user = list.GetUser(i);
    TUserFacts facts;
    facts.FId = user->GetId();
    facts.FName = user->GetName();
    // A user without a socket gets an empty address rather than being left out.
    facts.FAddress = user->GetSocket() != nullptr ? user->GetSocket()->PeerAddress() : std::string();
    facts.FHost = user->FHostName;
    facts.FStatus = std::string(user->GetStatusText());
    facts.FWait = std::string(user->GetWaitText());
    facts.FSince = user->FLoginTime;
    if (!user->GetOpponent().empty())
      facts.FPartner = user->GetOpponent();
    // An opponent alone is enough for FRelay, while FBound needs the user's own duel socket. A
    // user with an opponent and no duel socket yet has FRelay true and FBound false.
    facts.FRelay = user->GetDuelSocket() != nullptr || !user->GetOpponent().empty();
    facts.FBound = user->GetDuelSocket() != nullptr;
    facts.FBytesIn = user->FRelayBytesIn;
    facts.FBytesOut = user->FRelayBytesOut;
    users.push_back(std::move(facts));
  }
  return users;
}

bool TOperatorDesk::Kick(std::uint64_t id, const std::optional<std::string>& message, const TActor& actor) {
  const TUserInfo* user = FParts.FUserList.FindById(id);
  const std::string name = user != nullptr ? user->GetName() : std::string();
  // On failure nothing is audited, and the caller learns of it from the false.
  if (!FParts.FLobby.Kick(id, message))
    return false;
  FAudit.Add({actor, "kick", name, message.value_or(""), "forced off"});
  return true;
}

void TOperatorDesk::Announce(std::string_view text, const TActor& actor) {
  FParts.FLobby.Announce(text);
  FAudit.Add({actor, "announce", {}, std::string(text), "sent"});
}

std::vector<TAccessFacts> TOperatorDesk::AccessLines() const {
  const auto& lines = FParts.FLobby.AccessLog();
  const auto& outcomes = FParts.FLobby.AccessOutcomes();
  std::vector<TAccessFacts> facts;
  facts.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view outcome;
    // Lines and outcomes are matched by index, and a line beyond the outcomes counts as loaded.
    // With five lines and three outcomes, the last two get an empty outcome.
    switch (i < outcomes.size() ? outcomes[i] : TAccessOutcome::kLoaded) {
    case TAccessOutcome::kOk: outcome = "ok"; break;
    case TAccessOutcome::kDenied: outcome = "denied"; break;
    case TAccessOutcome::kNameInUse: outcome = "name_in_use"; break;
    case TAccessOutcome::kRefused: outcome = "refused"; break;
    case TAccessOutcome::kLoaded: break;
    }
    facts.push_back({lines[i], outcome});
  }
  return facts;
}
