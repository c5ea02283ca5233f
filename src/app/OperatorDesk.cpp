#include "app/OperatorDesk.h"

#include "app/MainForm.h"
#include "framing/SendLine.h"
#include "lobby/BanFile.h"
#include "lobby/Lobby.h"
#include "net/Connection.h"
#include "net/Timer.h"
#include "relay/Relay.h"

#ifndef LOBBYD_VERSION
#define LOBBYD_VERSION "unknown"
#endif

TOperatorDesk::TOperatorDesk(TMainForm& form) : FForm(form), FStarted(form.Options().FUnixClock()) {
  FExpiryTimer = std::make_unique<TTimer>(form.Loop(), form.Options().FBanCheckInterval, [this] { ExpireBans(true); });
  FExpiryTimer->Start();
}

TOperatorDesk::~TOperatorDesk() { FExpiryTimer->Stop(); }

TServerFacts TOperatorDesk::ServerFacts() const {
  TServerFacts facts{LOBBYD_VERSION, FStarted, static_cast<std::size_t>(FForm.UserList().Count()), FForm.Relay().ActiveDuels(), {}};
  for (const TLimitKey& key : kLimitKeys)
    facts.FLimits.emplace_back(key.FKey, FForm.Settings().FLimits.*key.FField);
  return facts;
}

std::vector<TUserFacts> TOperatorDesk::UserFacts() const {
  std::vector<TUserFacts> users;
  const TUserList& list = FForm.UserList();
  for (int i = 0; i < list.Count(); ++i) {
    const TUserInfo* user = list.GetUser(i);
    TUserFacts facts;
    facts.FName = user->GetName();
    facts.FAddress = user->GetSocket() != nullptr ? user->GetSocket()->PeerAddress() : std::string();
    facts.FHost = user->FHostName;
    facts.FStatus = std::string(user->GetStatusText());
    facts.FWait = std::string(user->GetWaitText());
    facts.FSince = user->FLoginTime;
    if (!user->GetOpponent().empty())
      facts.FPartner = user->GetOpponent();
    facts.FRelay = user->GetDuelSocket() != nullptr || !user->GetOpponent().empty();
    facts.FBound = user->GetDuelSocket() != nullptr;
    facts.FBytesIn = user->FRelayBytesIn;
    facts.FBytesOut = user->FRelayBytesOut;
    users.push_back(std::move(facts));
  }
  return users;
}

std::string TOperatorDesk::ChatMessage(std::string_view text) const {
  return FForm.Settings().FOperatorName + ",ServerChat,\"" + std::string(text) + "\",\"" + FForm.Lobby().TimeStamp() + "\"";
}

bool TOperatorDesk::Kick(std::string_view name, const std::optional<std::string>& message) {
  TUserInfo* user = FForm.UserList().FindByName(name);
  if (user == nullptr || user->GetSocket() == nullptr)
    return false;
  // Queued before the forced disconnect's notice, so the user reads why first.
  if (message)
    SendLine(ChatMessage(*message), user->GetSocket());
  FForm.Disconnect(name);
  return true;
}

void TOperatorDesk::Announce(std::string_view text) {
  FForm.Lobby().AddChatLine(FForm.Settings().FOperatorName + " > " + std::string(text));
  FForm.Lobby().BroadcastLine(ChatMessage(text));
}

std::vector<TAccessFacts> TOperatorDesk::AccessLines() const {
  const auto& lines = FForm.Lobby().AccessLog();
  const auto& outcomes = FForm.Lobby().AccessOutcomes();
  std::vector<TAccessFacts> facts;
  facts.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view outcome;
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
