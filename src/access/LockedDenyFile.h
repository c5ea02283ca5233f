#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

/// The deny list's file, relative to the working directory.
inline constexpr std::string_view kDenyListPath = "AccessDeny.txt";

/// The deny list file, held under an advisory lock (flock LOCK_EX on the file itself) for
/// one edit, so that a person's or a script's edit that takes the same lock
/// (`flock AccessDeny.txt -c '...'`) never interleaves with the server's. The file is
/// edited in place, never replaced, so that lock always guards the file at the path. Its
/// edits also look whether the file changed since it was read (size, modification time,
/// inode), for writers that take no lock. Blocking: for a thread other than the loop's.
class TLockedDenyFile {
public:
  /// Another holder of the lock longer than this: the edit gives up.
  static constexpr std::chrono::milliseconds kLockWait{5000};
  /// How often a lock held by another is tried again: often, since a script that takes
  /// it again and again leaves short gaps.
  static constexpr std::chrono::milliseconds kLockRetry{1};

  /// A lock that could not be had in time.
  struct TBusy {};

  /// Opens the file at path and takes its lock, waiting up to wait; with create, makes an
  /// empty file (mode 0644) when there is none, else there is simply none (Exists false).
  /// Throws TBusy when another holds the lock that long, std::runtime_error naming the
  /// file when it cannot be opened.
  TLockedDenyFile(std::string path, bool create, std::chrono::milliseconds wait = kLockWait);
  ~TLockedDenyFile();
  TLockedDenyFile(const TLockedDenyFile&) = delete;
  TLockedDenyFile& operator=(const TLockedDenyFile&) = delete;

  bool Exists() const { return FFd >= 0; }
  /// The whole text as it is now; notes what it saw, for ChangedSinceRead. Throws.
  std::string Read();
  /// True when the file at the path is no longer the one Read saw, or has another size or
  /// modification time: someone wrote it without the lock since.
  bool ChangedSinceRead() const;
  /// Appends the bytes at the file's end as it is then (O_APPEND, so an append of
  /// someone else's is never written over) and syncs them. Throws.
  void Append(std::string_view bytes);
  /// Writes text over the file's, in place, unless the file changed since Read (then
  /// false, and nothing is written: read it again). A whole copy of text is on disk first
  /// (path + ".edit"), so a crash in the middle leaves what RecoverDenyFileEdit mends.
  /// ReadDenyFile sees the old text or the new. Throws.
  bool Rewrite(std::string_view text);

private:
  struct TSeen {
    dev_t FDevice;
    ino_t FInode;
    off_t FSize;
    timespec FModified;
  };
  std::string FPath;
  int FFd = -1;
  std::optional<TSeen> FSeen;
};

/// Reads the deny list file whole, never in the middle of this process's own edit of it
/// (Append, Rewrite), so a reload never sees one half done. False when it cannot be
/// opened or read.
bool ReadDenyFile(const std::string& path, std::string& text);

/// At start: when an edit in place was cut short (its copy path + ".edit" is still there),
/// puts that copy, which is what the edit was to make, in place of the file; true then.
/// Removes a copy that was never finished. Throws std::runtime_error when it cannot.
bool RecoverDenyFileEdit(const std::string& path);
