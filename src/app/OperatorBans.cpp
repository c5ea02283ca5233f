#include "app/OperatorDesk.h"

#include "app/MainForm.h"
#include "lobby/BanFile.h"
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
  ReplaceFileAtomically(std::string(kBanNotesPath), BuildBanNotes(notes), kBanNotesMode);
}

std::vector<TBanFacts> TOperatorDesk::Bans() const {
  const std::vector<TBanNote> notes = ReadNotes();
  std::unordered_map<std::string_view, const TBanNote*> notesByEntry;
  for (const TBanNote& note : notes)
    notesByEntry.emplace(note.FEntry, &note);
  std::vector<TBanFacts> bans;
  // The list as the file holds it now, the way the next reload reads it.
  const std::string text = ReadDenyText();
  if (text.size() > TDenyMatcher::kMaxBytes)
    throw std::length_error("Deny list too large");
  for (std::string_view entry : DenyListLines(text)) {
    if (entry.empty())
      continue;
    TBanFacts ban{std::string(entry), std::nullopt, std::nullopt};
    if (auto note = notesByEntry.find(entry); note != notesByEntry.end()) {
      ban.FExpires = note->second->FExpires;
      ban.FReason = note->second->FReason;
    }
    bans.push_back(std::move(ban));
  }
  return bans;
}

void TOperatorDesk::Ban(const std::string& entry, std::optional<std::int64_t> minutes, std::optional<std::string> reason, TApiDone done) {
  const std::string text = ReadDenyText();
  if (DenyTextHas(text, entry)) {
    done(200, {});
    return;
  }
  try {
    std::vector<TBanNote> notes = ReadNotes();
    std::erase_if(notes, [&](const TBanNote& note) { return note.FEntry == entry; });
    if (minutes || reason) {
      std::optional<std::int64_t> expires;
      if (minutes)
        expires = FParts.FOptions.FUnixClock() + *minutes * 60;
      notes.push_back({entry, expires, std::move(reason)});
    }
    // The note first: a ban never stands in the file without its expiry.
    WriteNotes(notes);
    ReplaceFileAtomically(std::string(kDenyListPath), DenyTextWith(text, entry));
  } catch (const std::exception& error) {
    done(500, error.what());
    return;
  }
  // Answered once the new list is in force, so the next login meets it; the users it
  // matches go then, as a kick makes them.
  FParts.FLobby.ReloadDenyList([this, life = std::weak_ptr<int>(FLife), entry, done](std::optional<std::size_t> entries) {
    if (life.expired())
      return;
    if (!entries) {
      done(500, "the deny list file was written but could not be loaded");
      return;
    }
    std::vector<std::uint64_t> matched;
    const TUserList& users = FParts.FUserList;
    for (int i = 0; i < users.Count(); ++i)
      if (DenyEntryOccurs(users.GetUser(i)->FLoginLine, entry))
        matched.push_back(users.GetUser(i)->GetId());
    for (std::uint64_t id : matched)
      Disconnect(id);
    done(201, {});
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
