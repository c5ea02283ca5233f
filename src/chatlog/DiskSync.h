#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

/// Syncs files to disk on a thread of its own, so that a slow disk never holds up the
/// event loop: a sync can take from a millisecond to a good part of a second.
class TDiskSync {
public:
  /// sync is given the thread's own copy of the descriptor and says whether it
  /// succeeded; fdatasync unless a test says otherwise.
  explicit TDiskSync(std::function<bool(int fd)> sync = {});
  /// Syncs what was asked for before it returns.
  ~TDiskSync();
  TDiskSync(const TDiskSync&) = delete;
  TDiskSync& operator=(const TDiskSync&) = delete;

  /// Syncs the data of fd's file soon. The thread works on a copy of the descriptor, so
  /// fd may be closed, and its file renamed or removed, at once. Then, when given, done
  /// is called on that thread with whether the sync succeeded.
  void SyncSoon(int fd, std::function<void(bool synced)> done = {});
  /// Returns once every sync asked for so far has been done.
  void Wait();

private:
  void Run();

  struct TJob {
    int FFd;
    std::function<void(bool synced)> FDone;
  };
  std::function<bool(int fd)> FSync;
  std::mutex FMutex;
  std::condition_variable FWork;
  std::condition_variable FDone;
  std::deque<TJob> FQueue;
  bool FBusy = false;
  bool FStopping = false;
  std::thread FThread;
};
