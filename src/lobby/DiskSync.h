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
  /// sync is given the thread's own copy of the descriptor; fdatasync unless a test
  /// says otherwise.
  explicit TDiskSync(std::function<void(int fd)> sync = {});
  /// Syncs what was asked for before it returns.
  ~TDiskSync();
  TDiskSync(const TDiskSync&) = delete;
  TDiskSync& operator=(const TDiskSync&) = delete;

  /// Syncs the data of fd's file soon. The thread works on a copy of the descriptor, so
  /// fd may be closed, and its file renamed or removed, at once.
  void SyncSoon(int fd);
  /// Returns once every sync asked for so far has been done.
  void Wait();

private:
  void Run();

  std::function<void(int fd)> FSync;
  std::mutex FMutex;
  std::condition_variable FWork;
  std::condition_variable FDone;
  std::deque<int> FQueue;
  bool FBusy = false;
  bool FStopping = false;
  std::thread FThread;
};
