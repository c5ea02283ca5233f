/*
 * Lists, adds, removes and expires entries of the deny list for the operator. An edit goes through
 * the ban store first; its callback turns a refusal into an HTTP status, and on success has the
 * lobby reload the list, since the file alone changes nothing in force. Ban then puts out the
 * matching users. The callbacks can outlive the desk, so they hold a weak pointer to FLife and
 * check it before they touch a member; when it has expired, they return without calling done.
 */
#include "app/OperatorDesk.h"

#include "access/BanStore.h"
#include "access/DenyList.h"
#include "app/BanGuard.h"
#include "app/MainForm.h"
#include "lobby/Lobby.h"
#include "registry/UserList.h"

namespace {

/// The answer to an edit that changed nothing: its HTTP status and the operator's text.
std::pair<int, std::string> Refusal(const TBanEdit& edit) {
  // Status 0 means the edit was not refused, and callers test for that. A new outcome that is a
  // refusal needs its own case, or the default passes it as success.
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
      answer.FBans.push_back({std::move(ban.FEntry), ban.FExpires, std::move(ban.FReason), std::move(ban.FSetBy), ban.FSetAt});
    done(std::move(answer));
  });
}

// Uses one test, DenyEntryOccurs, on the login lines of the users online and on the lines of the
// access log, to foretell whom the entry would hit. The users are listed, the log lines just
// counted.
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
  // A preview ends before the audit entry is made: it changes nothing and leaves no trace in the
  // audit.
  if (request.FPreview) {
    done(200, {}, impact);
    return;
  }
  TAuditEntry audit{request.FActor, "ban", entry, request.FReason.value_or(""), {}};
  // Here an entry that matches, say, 3 of 4 users and is held to need force gets 409 with the
  // impact, and the refusal is audited. Nothing has been written yet.
  if (impact.FNeedsForce && !request.FForce) {
    const std::string putOut = std::to_string(impact.FOnline.size()) + " of the " + std::to_string(FParts.FUserList.Count()) + " users online";
    audit.FResult = "refused: it would put out " + putOut + " and came without force";
    FAudit.Add(audit);
    done(409, "the entry would put out " + putOut + ": send \"force\": true to ban all the same", impact);
    return;
  }
  const std::int64_t now = FParts.FOptions.FUnixClock();
  std::optional<std::int64_t> expires;
  // Minutes become an absolute time in seconds: 90 minutes from 1000 gives 1000 + 5400 = 6400.
  // Without minutes the value stays empty and the ban is for good.
  if (request.FMinutes)
    expires = now + *request.FMinutes * 60;
  // The file is edited off the loop, under its lock; then the list is reloaded, and the
  // answer comes once it is in force, so the next login meets it.
  const TBanNote note{entry, expires, request.FReason, request.FActor.FWho, now};
  FParts.FBans.Add(note, [this, life = std::weak_ptr<int>(FLife), audit, minutes = request.FMinutes, done](TBanEdit edit) mutable {
    if (life.expired())
      return;
    // The audit entry was copied into the callback with its result still empty; each way out from
    // here fills that in and adds it once.
    if (auto [status, error] = Refusal(edit); status != 0) {
      audit.FResult = "refused: " + error;
      FAudit.Add(audit);
      done(status, error, BanImpact(audit.FTarget));
      return;
    }
    const bool added = edit.FOutcome == TBanEdit::TOutcome::kAdded;
    audit.FResult = std::string(added ? "added" : "renewed") + (minutes ? ", for " + std::to_string(*minutes) + " minutes" : ", for good");
    FParts.FLobby.ReloadDenyList([this, life, audit, added, done](std::optional<std::size_t> entries) mutable {
      if (life.expired())
        return;
      // The users it matches go now, as a kick makes them.
      TBanImpact now = BanImpact(audit.FTarget);
      // No count means the reload failed: the file holds the ban but it is not in force, so nobody
      // is kicked and the answer is 500.
      if (!entries) {
        audit.FResult += "; the list could not be loaded";
        FAudit.Add(audit);
        done(500, "the deny list file was written but could not be loaded", now);
        return;
      }
      // Runs over the matches worked out after the reload, not over the user list itself, so a
      // kick that shortens that list cannot upset the loop. Users who came while the file was
      // being edited are included.
      for (const TOnlineUser& user : now.FOnline)
        FParts.FLobby.Kick(user.FId, std::nullopt);
      audit.FResult += "; put out " + std::to_string(now.FOnline.size());
      FAudit.Add(audit);
      // A new entry answers 201, a renewed one 200.
      done(added ? 201 : 200, {}, now);
    });
  });
}

void TOperatorDesk::Unban(const std::string& entry, const TActor& actor, TApiDone done) {
  FParts.FBans.Remove(entry, [this, life = std::weak_ptr<int>(FLife), entry, actor, done](TBanEdit edit) {
    if (life.expired())
      return;
    const auto [status, error] = Refusal(edit);
    // Tells how the file edit went, and is written before the reload is tried.
    FAudit.Add({actor, "unban", entry, {}, status != 0 ? "refused: " + error : "removed"});
    if (status != 0) {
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

// Has two modes: at start-up it edits the files directly and leaves the list in force alone; with
// reload set, the store does the work and the list is reloaded if something was removed.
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
    // Cleared before the outcome is looked at, so a refused check does not block the next one.
    FExpiring = false;
    ReportExpiry(edit, true);
  });
}

void TOperatorDesk::ReportExpiry(const TBanEdit& edit, bool reload) {
  // 404 is the ordinary case here, no ban whose time has come, so it is not reported as an error.
  if (auto [status, error] = Refusal(edit); status != 0 && status != 404)
    FForm.ReportError("Timed bans could not end: " + error);
  for (const std::string& entry : edit.FExpired)
    FAudit.Add({{"expiry", {}}, "unban", entry, {}, "its time came"});
  // Only a removal changes the file, so other outcomes need no reload.
  if (edit.FOutcome == TBanEdit::TOutcome::kRemoved && reload)
    FParts.FLobby.ReloadDenyList([](std::optional<std::size_t>) {});
}
