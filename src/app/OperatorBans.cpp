#include "app/OperatorDesk.h"

#include "app/BanGuard.h"
#include "app/MainForm.h"
#include "lobby/BanStore.h"
#include "lobby/DenyList.h"
#include "lobby/Lobby.h"
#include "registry/UserList.h"

namespace {

/// The answer to an edit that changed nothing: its HTTP status and the operator's text.
std::pair<int, std::string> Refusal(const TBanEdit& edit) {
  switch (edit.FOutcome) {
  case TBanEdit::TOutcome::kAbsent: return {404, "no such entry"};
  case TBanEdit::TOutcome::kNulByte:
    return {409, "AccessDeny.txt holds a NUL byte on line " + std::to_string(edit.FNulLine) +
                     " (saved as UTF-16?): the list ends there, so the server does not edit it; mend the file first"};
  case TBanEdit::TOutcome::kBusy: return {503, "another process holds the lock of AccessDeny.txt, or keeps writing it: try again"};
  case TBanEdit::TOutcome::kFailed: return {500, edit.FError};
  default: return {0, {}};
  }
}

}  // namespace

void TOperatorDesk::Bans(const TBansQuery& query, std::function<void(TBansPage)> done) {
  // The list in force, read on the store's thread: nothing on the loop grows with it.
  FParts.FBans.List(FParts.FLobby.DenyListInForce(), {query.FOffset, query.FLimit, query.FText}, [done](TBanPage page) {
    TBansPage answer;
    answer.FTotal = page.FTotal;
    answer.FBans.reserve(page.FBans.size());
    for (TBanNote& ban : page.FBans)
      answer.FBans.push_back({std::move(ban.FEntry), ban.FExpires, std::move(ban.FReason)});
    done(std::move(answer));
  });
}

TBanImpact TOperatorDesk::BanImpact(std::string_view entry) const {
  TBanImpact impact;
  const TUserList& users = FParts.FUserList;
  for (int i = 0; i < users.Count(); ++i)
    if (const TUserInfo* user = users.GetUser(i); DenyEntryOccurs(user->FLoginLine, entry))
      impact.FOnline.push_back({user->GetId(), user->GetName()});
  for (const std::string& line : FParts.FLobby.AccessLog())
    impact.FAccessLines += DenyEntryOccurs(line, entry) ? 1 : 0;
  impact.FNeedsForce = BanNeedsForce(impact.FOnline.size(), static_cast<std::size_t>(users.Count()));
  return impact;
}

void TOperatorDesk::Ban(const TBanRequest& request, TBanDone done) {
  const std::string& entry = request.FEntry;
  TBanImpact impact = BanImpact(entry);
  if (request.FPreview) {
    done(200, {}, impact);
    return;
  }
  if (impact.FNeedsForce && !request.FForce) {
    done(409,
         "the entry would put out " + std::to_string(impact.FOnline.size()) + " of the " + std::to_string(FParts.FUserList.Count()) +
             " users online: send \"force\": true to ban all the same",
         impact);
    return;
  }
  std::optional<std::int64_t> expires;
  if (request.FMinutes)
    expires = FParts.FOptions.FUnixClock() + *request.FMinutes * 60;
  // The file is edited off the loop, under its lock; then the list is reloaded, and the
  // answer comes once it is in force, so the next login meets it.
  FParts.FBans.Add({entry, expires, request.FReason}, [this, life = std::weak_ptr<int>(FLife), entry, done](TBanEdit edit) {
    if (life.expired())
      return;
    if (auto [status, error] = Refusal(edit); status != 0) {
      done(status, error, BanImpact(entry));
      return;
    }
    const int status = edit.FOutcome == TBanEdit::TOutcome::kAdded ? 201 : 200;
    FParts.FLobby.ReloadDenyList([this, life, entry, status, done](std::optional<std::size_t> entries) {
      if (life.expired())
        return;
      // The users it matches go now, as a kick makes them.
      TBanImpact now = BanImpact(entry);
      if (!entries) {
        done(500, "the deny list file was written but could not be loaded", now);
        return;
      }
      for (const TOnlineUser& user : now.FOnline)
        Disconnect(user.FId);
      done(status, {}, now);
    });
  });
}

void TOperatorDesk::Unban(const std::string& entry, TApiDone done) {
  FParts.FBans.Remove(entry, [this, life = std::weak_ptr<int>(FLife), done](TBanEdit edit) {
    if (life.expired())
      return;
    if (auto [status, error] = Refusal(edit); status != 0) {
      done(status, error);
      return;
    }
    FParts.FLobby.ReloadDenyList([life, done](std::optional<std::size_t> entries) {
      if (life.expired())
        return;
      if (!entries)
        done(500, "the deny list file was written but could not be loaded");
      else
        done(200, {});
    });
  });
}

void TOperatorDesk::ExpireBans(bool reload) {
  const std::int64_t now = FParts.FOptions.FUnixClock();
  if (!reload) {
    // Start-up, before anything listens: at once, on this thread.
    ReportExpiry(::ExpireBans(TBanFiles{}, now), false);
    return;
  }
  // One check at a time: a file locked for long must not pile them up.
  if (FExpiring)
    return;
  FExpiring = true;
  FParts.FBans.Expire(now, [this, life = std::weak_ptr<int>(FLife)](TBanEdit edit) {
    if (life.expired())
      return;
    FExpiring = false;
    ReportExpiry(edit, true);
  });
}

void TOperatorDesk::ReportExpiry(const TBanEdit& edit, bool reload) {
  if (auto [status, error] = Refusal(edit); status != 0 && status != 404)
    FForm.ReportError("Timed bans could not end: " + error);
  if (edit.FOutcome == TBanEdit::TOutcome::kRemoved && reload)
    FParts.FLobby.ReloadDenyList([](std::optional<std::size_t>) {});
}
