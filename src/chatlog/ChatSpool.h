#pragma once
#include "chatlog/DiskSync.h"
#include "net/Clock.h"
#include "net/Delay.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TChatHistory;
class TEventLoop;

/// The chat history on disk while the server runs, so a crash loses no chat line: each
/// line is appended as it is added (one write, no fsync of its own; the file is synced
/// at most once a second, on a thread of its own). A clean stop writes the transcript
/// and removes it; a start that finds one left writes it out as the transcript of the
/// run that left it. The file is made by this run (never through a link, readable by
/// the server's group only); one that is there already is not its own and is left alone.
class TChatSpool {
public:
  /// "log/chat.spool": not a transcript's name, so nothing takes it for one.
  static constexpr std::string_view kPath = "log/chat.spool";
  /// Past this many times the history's bytes the file is written anew from the history.
  static constexpr std::size_t kCompactFactor = 2;

  /// onError hears of each failure to open or write the file (the server goes on).
  TChatSpool(TEventLoop& loop, const TChatHistory& history, std::string path, std::function<void(const std::string&)> onError);
  ~TChatSpool();
  TChatSpool(const TChatSpool&) = delete;
  TChatSpool& operator=(const TChatSpool&) = delete;

  /// Makes the empty file. A failure is reported, and the next line tries again; a file
  /// there already is reported and left alone, and this run keeps no spool.
  void Open();
  /// Appends the line just added to the history. Never throws.
  void Append(std::string_view line);
  /// Forgets the file after a clean stop has written the transcript (or a start that
  /// could not serve, without a line), and removes it if it is this run's.
  void Remove();
  /// Waits for the disk thread and ends a compaction under way at once (tests).
  void WaitForDisk();

  /// Writes out a spool that a run which did not stop cleanly left at path, holding what
  /// the history would have held, as a transcript named by now, the time of its recovery
  /// (a second later while that name is taken, so no transcript is ever written over):
  /// the retention of old logs then counts from when the operator could first read it,
  /// not from the crash, and the start that recovers it never deletes it. Then removes
  /// the spool. Returns the transcript's path, its line count and the spool's last write;
  /// none when there is no spool, or an empty one (removed: a run without chat leaves no
  /// transcript). Throws std::runtime_error, keeping the spool, when it is no regular file
  /// (a link is not followed), cannot be read, or the transcript cannot be written.
  struct TRecovered {
    std::string FTranscript;
    std::size_t FLines = 0;
    TLocalTime FLastWrite;
  };
  static std::optional<TRecovered> Recover(const std::string& path, std::size_t capacityBytes, const TLocalTime& now);

private:
  bool OpenFile(int flags);
  void Close();
  /// Writes the history anew to a file that replaces the spool once synced.
  void Compact();
  void EndCompaction(std::uint64_t compaction, bool synced);
  /// Drops the compaction under way, if any, and its file.
  void AbandonCompaction();
  std::string CompactPath() const;
  /// Past twice the history's bytes: time to write it anew.
  bool OverBound() const;
  /// Has the file synced within a second, unless that is already under way.
  void SyncWithinASecond();
  void Sync();
  void Fail(const std::string& what);

  TEventLoop& FLoop;
  const TChatHistory& FHistory;
  std::string FPath;
  std::function<void(const std::string&)> FOnError;
  int FFd = -1;
  /// The file at FPath is this run's: made by it, or its compaction's copy renamed there.
  bool FOwned = false;
  /// The file at FPath was there before this run made it: this run keeps no spool.
  bool FForeign = false;
  std::uint64_t FBytes = 0;
  TDelay FSyncDelay;
  /// The compaction's new file while its sync is under way (-1 otherwise), its bytes,
  /// and a count that tells a finished sync from one whose compaction was dropped.
  int FCompactFd = -1;
  std::uint64_t FCompactBytes = 0;
  std::uint64_t FCompactions = 0;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
  TDiskSync FDiskSync;
};
