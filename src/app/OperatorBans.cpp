#include "app/OperatorDesk.h"

#include "app/BanGuard.h"
#include "app/MainForm.h"
#include "lobby/BanFile.h"
#include "lobby/BanStore.h"
#include "lobby/DenyList.h"
#include "lobby/Lobby.h"
#include "lobby/LobbyTexts.h"
#include "lobby/TextFile.h"
#include "registry/UserList.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace {

/// The deny list file's text; empty when there is none.
std::string ReadDenyText() {
  std::string text;
  ReadTextFile(std::string(kDenyListPath), text);
  return text;
}

}  // namespace

std::vector<TBanNote> TOperatorDesk::ReadNotes() const {
  std::string text;
  ReadTextFile(std::string(kBanNotesPath), text);
  return ParseBanNotes(text);
}

void TOperatorDesk::WriteNotes(const std::vector<TBanNote>& notes) const {
  ReplaceFileAtomically(std::string(kBanNotesPath), BuildBanNotes(notes));
}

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
  const std::string text = ReadDenyText();
  const bool added = !DenyTextHas(text, entry);
  try {
    std::vector<TBanNote> notes = ReadNotes();
    // Banned again: the new expiry and reason replace the old.
    std::erase_if(notes, [&](const TBanNote& note) { return note.FEntry == entry; });
    if (request.FMinutes || request.FReason) {
      std::optional<std::int64_t> expires;
      if (request.FMinutes)
        expires = FParts.FOptions.FUnixClock() + *request.FMinutes * 60;
      notes.push_back({entry, expires, request.FReason});
    }
    // The note first: a ban never stands in the file without its expiry.
    WriteNotes(notes);
    if (added)
      ReplaceFileAtomically(std::string(kDenyListPath), DenyTextWith(text, entry));
  } catch (const std::exception& error) {
    done(500, error.what(), impact);
    return;
  }
  // Answered once the new list is in force, so the next login meets it; the users it
  // matches go then, as a kick makes them.
  FParts.FLobby.ReloadDenyList([this, life = std::weak_ptr<int>(FLife), entry, added, done](std::optional<std::size_t> entries) {
    if (life.expired())
      return;
    TBanImpact now = BanImpact(entry);
    if (!entries) {
      done(500, "the deny list file was written but could not be loaded", now);
      return;
    }
    for (const TOnlineUser& user : now.FOnline)
      Disconnect(user.FId);
    done(added ? 201 : 200, {}, now);
  });
}

void TOperatorDesk::Unban(const std::string& entry, TApiDone done) {
  std::optional<std::string> text = DenyTextWithout(ReadDenyText(), entry);
  if (!text) {
    done(404, "no such entry");
    return;
  }
  try {
    ReplaceFileAtomically(std::string(kDenyListPath), *text);
    std::vector<TBanNote> notes = ReadNotes();
    if (std::erase_if(notes, [&](const TBanNote& note) { return note.FEntry == entry; }) > 0)
      WriteNotes(notes);
  } catch (const std::exception& error) {
    done(500, error.what());
    return;
  }
  FParts.FLobby.ReloadDenyList([life = std::weak_ptr<int>(FLife), done](std::optional<std::size_t> entries) {
    if (life.expired())
      return;
    if (!entries)
      done(500, "the deny list file was written but could not be loaded");
    else
      done(200, {});
  });
}

void TOperatorDesk::ExpireBans(bool reload) {
  std::vector<TBanNote> notes = ReadNotes();
  const std::int64_t now = FParts.FOptions.FUnixClock();
  auto expired = [now](const TBanNote& note) { return note.FExpires && *note.FExpires <= now; };
  if (std::none_of(notes.begin(), notes.end(), expired))
    return;
  std::string text = ReadDenyText();
  bool changed = false;
  for (const TBanNote& note : notes) {
    if (!expired(note))
      continue;
    // Gone already when the operator took it out by hand: nothing to do for it.
    if (std::optional<std::string> without = DenyTextWithout(text, note.FEntry)) {
      text = std::move(*without);
      changed = true;
    }
  }
  try {
    if (changed)
      ReplaceFileAtomically(std::string(kDenyListPath), text);
    std::erase_if(notes, expired);
    WriteNotes(notes);
  } catch (const std::exception& error) {
    FForm.ReportError(error);
    return;
  }
  if (changed && reload)
    FParts.FLobby.ReloadDenyList([](std::optional<std::size_t>) {});
}
