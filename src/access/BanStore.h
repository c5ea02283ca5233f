#pragma once
#include "access/BanFile.h"
#include "access/DenyList.h"
#include "access/LockedDenyFile.h"
#include "net/WorkQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TEventLoop;

/// What the operator asks of the list of bans: a slice of it, perhaps only the entries
/// that hold a text.
struct TBanQuery {
  std::size_t FOffset = 0;
  std::size_t FLimit = 1000;
  /// Only entries that hold these bytes; empty for all.
  std::string FText;
};

/// One slice of the bans, each with what is noted of it, and how many there are in all.
struct TBanPage {
  std::vector<TBanNote> FBans;
  std::size_t FTotal = 0;
};

/// The bans of a deny list as the operator pages them: its non-empty entries in file order
/// (repeats included), each with its note when it has one.
TBanPage QueryBans(const TDenyList& list, const std::vector<TBanNote>& notes, const TBanQuery& query);

/// What an edit of the deny list file did.
struct TBanEdit {
  enum class TOutcome {
    /// The entry is a new last line.
    kAdded,
    /// A line was the entry already; only its note changed.
    kRenewed,
    /// Its lines are gone (an unban; an expiry that took any).
    kRemoved,
    /// No line is the entry (nothing expired); nothing changed.
    kAbsent,
    /// The file holds a NUL byte: the list ends there, so nothing was edited (FNulLine).
    kNulByte,
    /// Another process held the file's lock too long, or wrote it without the lock
    /// between every read and write; nothing changed.
    kBusy,
    /// A file could not be read or written (FError).
    kFailed,
  };
  TOutcome FOutcome = TOutcome::kFailed;
  std::size_t FNulLine = 0;
  std::string FError;
  /// An expiry's entries taken out of the file.
  std::vector<std::string> FExpired;
};

/// Where the deny list and its notes lie.
struct TBanFiles {
  std::string FDenyList = std::string(kDenyListPath);
  std::string FNotes = std::string(kBanNotesPath);
  /// How long an edit waits for another holder of the deny list file's lock.
  std::chrono::milliseconds FLockWait = TLockedDenyFile::kLockWait;
};

// The edits, each under the deny list file's lock (TLockedDenyFile); blocking.

/// Bans the note's entry: its note (expiry, reason, who and when) replaces any other of the
/// entry, and the entry becomes a new last line unless a line is it already.
TBanEdit AddBan(const TBanFiles& files, const TBanNote& ban);
/// Takes every line that is the entry out of the file, and its note.
TBanEdit RemoveBan(const TBanFiles& files, const std::string& entry);
/// Takes the bans whose time has come (by their notes) out of the file and the notes.
TBanEdit ExpireBans(const TBanFiles& files, std::int64_t now);

/// The operator's side of the deny list file and the ban notes beside it: everything that
/// grows with them, or waits for the file's lock, runs on threads of their own, never on
/// the loop; each done runs as an event of the loop.
class TBanStore {
public:
  explicit TBanStore(TEventLoop& loop, TBanFiles files = {});

  /// Pages the list given (the one in force, shared and never changed) with the notes
  /// as the file holds them.
  void List(std::shared_ptr<const TDenyList> list, TBanQuery query, std::function<void(TBanPage)> done);
  /// AddBan, RemoveBan and ExpireBans off the loop, one at a time in the order asked.
  void Add(TBanNote ban, std::function<void(TBanEdit)> done);
  void Remove(std::string entry, std::function<void(TBanEdit)> done);
  void Expire(std::int64_t now, std::function<void(TBanEdit)> done);

private:
  TBanFiles FFiles;
  /// Reads for the operator; it never waits behind an edit.
  TWorkQueue FReader;
  /// Edits, one after another.
  TWorkQueue FEditor;
};
