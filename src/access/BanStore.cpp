/*
 * Lists bans page by page and adds, removes and expires them. An entry in the deny list is the ban
 * itself; its expiry, reason and author stand in a separate notes file, joined to it by the
 * entry's exact bytes. Adding writes the note before the entry, while removing and expiring change
 * the deny list before the notes, so an edit cut short leaves a spare note rather than a ban
 * without its expiry. The free functions do the work, and TBanStore passes them to its runners:
 * listing to one, the edits to another.
 */
#include "access/BanStore.h"

#include "access/LockedDenyFile.h"
#include "base/TextFile.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

TBanPage QueryBans(const TDenyList& list, const std::vector<TBanNote>& notes, const TBanQuery& query) {
  std::unordered_map<std::string_view, const TBanNote*> notesByEntry;
  // The keys are views into the notes, so the vector must stay unchanged while the map is used.
  // When an entry has several notes, emplace keeps the first.
  for (const TBanNote& note : notes)
    notesByEntry.emplace(note.FEntry, &note);
  TBanPage page;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    const std::string_view entry = list.Entry(i);
    if (entry.empty() || (!query.FText.empty() && entry.find(query.FText) == std::string_view::npos))
      continue;
    // Each match is counted, even outside the page, so the loop runs to the end of the list to
    // give the full total.
    const std::size_t index = page.FTotal++;
    // With offset 20 and limit 10, matches 20 to 29 are kept. Subtracting after the first test
    // avoids both going below zero and overflowing a sum of offset and limit.
    if (index < query.FOffset || index - query.FOffset >= query.FLimit)
      continue;
    TBanNote ban{std::string(entry), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (auto note = notesByEntry.find(entry); note != notesByEntry.end())
      ban = *note->second;
    page.FBans.push_back(std::move(ban));
  }
  return page;
}

TBanStore::TBanStore(TEventLoop& loop, TBanFiles files) : FFiles(std::move(files)), FReader(loop), FEditor(loop) {}

void TBanStore::List(std::shared_ptr<const TDenyList> list, TBanQuery query, std::function<void(TBanPage)> done) {
  // The task owns its share of the list and copies of the query and path, so it uses no member of
  // the store when it runs.
  FReader.Run(
      [list = std::move(list), query = std::move(query), notes = FFiles.FNotes] {
        std::string text;
        ReadTextFile(notes, text);
        return QueryBans(*list, ParseBanNotes(text), query);
      },
      std::move(done));
}

namespace {

std::vector<TBanNote> ReadNotes(const TBanFiles& files) {
  std::string text;
  ReadTextFile(files.FNotes, text);
  return ParseBanNotes(text);
}

/// The edit under the deny list file's lock: edit(file, text) is given the file's text
/// and returns what it did; NUL bytes, a busy lock and file errors are answered here.
template <class TEdit>
TBanEdit UnderLock(const TBanFiles& files, bool create, TEdit&& edit) {
  TBanEdit result;
  try {
    TLockedDenyFile file(files.FDenyList, create, files.FLockWait);
    // Whatever standard exception the edit throws, including a failed replacement of the notes
    // file, becomes an outcome with its text instead of reaching the caller.
    result = edit(file);
  } catch (const TLockedDenyFile::TBusy&) {
    result.FOutcome = TBanEdit::TOutcome::kBusy;
  } catch (const std::exception& error) {
    result.FOutcome = TBanEdit::TOutcome::kFailed;
    result.FError = error.what();
  }
  return result;
}

/// An edit reads the file again while it changes without the lock between its read and
/// its write (an append by hand), up to this many times, so such a change is not lost.
constexpr int kReadTries = 20;

/// The file changed between every read and write: another writer without the lock.
TBanEdit KeepsChanging() {
  TBanEdit result;
  result.FOutcome = TBanEdit::TOutcome::kBusy;
  return result;
}

TBanEdit NulRefusal(std::size_t line) {
  TBanEdit result;
  result.FOutcome = TBanEdit::TOutcome::kNulByte;
  result.FNulLine = line;
  return result;
}

}  // namespace

TBanEdit AddBan(const TBanFiles& files, const TBanNote& ban) {
  return UnderLock(files, true, [&](TLockedDenyFile& file) {
    for (int tries = 0;; ++tries) {
      const std::string text = file.Read();
      // Refused before either file is touched.
      if (std::optional<std::size_t> nul = NulLine(text))
        return NulRefusal(*nul);
      const bool present = DenyTextHas(text, ban.FEntry);
      // After kReadTries repeats the edit goes ahead with the text last read, where a removal
      // would answer busy: it only appends, so it does not overwrite what others wrote.
      if (file.ChangedSinceRead() && tries < kReadTries)
        continue;
      // The note first: a ban never stands in the file without its expiry. Banned again,
      // the new note replaces the old.
      std::vector<TBanNote> notes = ReadNotes(files);
      std::erase_if(notes, [&](const TBanNote& note) { return note.FEntry == ban.FEntry; });
      // A permanent ban with no reason or author needs no note. The old one is gone by now all the
      // same, so renewing a timed ban this way makes it permanent.
      if (ban.FExpires || ban.FReason || ban.FSetBy)
        notes.push_back(ban);
      ReplaceFileAtomically(files.FNotes, BuildBanNotes(notes), kBanNotesMode);
      TBanEdit result;
      result.FOutcome = present ? TBanEdit::TOutcome::kRenewed : TBanEdit::TOutcome::kAdded;
      if (!present) {
        // Appended, not rewritten: whatever anyone else appends meanwhile stays.
        const std::string_view lineEnd = DenyTextLineEnd(text);
        std::string line;
        // Without this the entry would join the last line: "a" plus "b" must become "a\r\nb\r\n",
        // not "ab\r\n".
        if (!text.empty() && text.back() != '\n' && text.back() != '\r')
          line.append(lineEnd);
        line.append(ban.FEntry).append(lineEnd);
        file.Append(line);
      }
      return result;
    }
  });
}

TBanEdit RemoveBan(const TBanFiles& files, const std::string& entry) {
  TBanEdit result = UnderLock(files, false, [&](TLockedDenyFile& file) {
    TBanEdit removed;
    removed.FOutcome = TBanEdit::TOutcome::kAbsent;
    // A missing file skips the loop and gives kAbsent.
    for (int tries = 0; file.Exists(); ++tries) {
      const std::string text = file.Read();
      if (std::optional<std::size_t> nul = NulLine(text))
        return NulRefusal(*nul);
      std::optional<std::string> without = DenyTextWithout(text, entry);
      if (!without)
        return removed;
      // A false return means the text read is out of date, so the removal is worked out again from
      // a fresh read.
      if (file.Rewrite(*without)) {
        removed.FOutcome = TBanEdit::TOutcome::kRemoved;
        return removed;
      }
      if (tries >= kReadTries)
        return KeepsChanging();
    }
    return removed;
  });
  if (result.FOutcome == TBanEdit::TOutcome::kRemoved) {
    try {
      std::vector<TBanNote> notes = ReadNotes(files);
      if (std::erase_if(notes, [&](const TBanNote& note) { return note.FEntry == entry; }) > 0)
        ReplaceFileAtomically(files.FNotes, BuildBanNotes(notes), kBanNotesMode);
    } catch (const std::exception& error) {
      // The entry has already left the deny list here, so this kFailed concerns only the note.
      result.FOutcome = TBanEdit::TOutcome::kFailed;
      result.FError = error.what();
    }
  }
  return result;
}

TBanEdit ExpireBans(const TBanFiles& files, std::int64_t now) {
  std::vector<TBanNote> notes = ReadNotes(files);
  // A ban ends at its expiry second, not after it; a note without an expiry never matches.
  auto expired = [now](const TBanNote& note) { return note.FExpires && *note.FExpires <= now; };
  TBanEdit result;
  result.FOutcome = TBanEdit::TOutcome::kAbsent;
  // With nothing due, the call ends without taking the lock.
  if (std::none_of(notes.begin(), notes.end(), expired))
    return result;
  result = UnderLock(files, false, [&](TLockedDenyFile& file) {
    TBanEdit taken;
    taken.FOutcome = TBanEdit::TOutcome::kAbsent;
    for (int tries = 0; file.Exists(); ++tries) {
      std::string text = file.Read();
      if (std::optional<std::size_t> nul = NulLine(text))
        return NulRefusal(*nul);
      // A retry starts from newly read text, so entries gathered in the last round must not be
      // reported again.
      taken.FExpired.clear();
      for (const TBanNote& note : notes) {
        // Gone already when the operator took it out by hand: nothing to do for it.
        if (!expired(note))
          continue;
        // Each removal works on the text left by the one before, so a single rewrite takes out all
        // expired entries. A second note for the same entry finds nothing and adds no duplicate.
        if (std::optional<std::string> without = DenyTextWithout(text, note.FEntry)) {
          text = std::move(*without);
          taken.FExpired.push_back(note.FEntry);
        }
      }
      if (taken.FExpired.empty())
        return taken;
      if (file.Rewrite(text)) {
        taken.FOutcome = TBanEdit::TOutcome::kRemoved;
        return taken;
      }
      if (tries >= kReadTries)
        return KeepsChanging();
    }
    return taken;
  });
  // kAbsent drops the expired notes too; otherwise they would be found due at every later call.
  // After a busy lock, a NUL byte or an error they stay, so the next call tries again.
  if (result.FOutcome == TBanEdit::TOutcome::kRemoved || result.FOutcome == TBanEdit::TOutcome::kAbsent) {
    try {
      std::erase_if(notes, expired);
      ReplaceFileAtomically(files.FNotes, BuildBanNotes(notes), kBanNotesMode);
    } catch (const std::exception& error) {
      result.FOutcome = TBanEdit::TOutcome::kFailed;
      result.FError = error.what();
    }
  }
  return result;
}

void TBanStore::Add(TBanNote ban, std::function<void(TBanEdit)> done) {
  FEditor.Run([files = FFiles, ban = std::move(ban)] { return AddBan(files, ban); }, std::move(done));
}

void TBanStore::Remove(std::string entry, std::function<void(TBanEdit)> done) {
  FEditor.Run([files = FFiles, entry = std::move(entry)] { return RemoveBan(files, entry); }, std::move(done));
}

void TBanStore::Expire(std::int64_t now, std::function<void(TBanEdit)> done) {
  // The time is fixed when Expire is called, not when the task runs.
  FEditor.Run([files = FFiles, now] { return ExpireBans(files, now); }, std::move(done));
}
