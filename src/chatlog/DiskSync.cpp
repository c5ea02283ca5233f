/*
 * Runs file syncs one at a time on a worker thread, fed through a queue that the mutex guards. The
 * worker closes each job's duplicated descriptor after the sync, then reports the result.
 */
#include "chatlog/DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

TDiskSync::TDiskSync(std::function<bool(int fd)> sync)
    : FSync(sync ? std::move(sync) : [](int fd) { return ::fdatasync(fd) == 0; }), FThread([this] { Run(); }) {}

TDiskSync::~TDiskSync() {
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  FWork.notify_one();
  FThread.join();
}

void TDiskSync::SyncSoon(int fd, std::function<void(bool synced)> done) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    if (done)
      done(false);
    return;
  }
  {
    std::lock_guard lock(FMutex);
    FQueue.push_back({copy, std::move(done)});
  }
  FWork.notify_one();
}

void TDiskSync::Wait() {
  std::unique_lock lock(FMutex);
  FDone.wait(lock, [this] { return FQueue.empty() && !FBusy; });
}

void TDiskSync::Run() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FWork.wait(lock, [this] { return FStopping || !FQueue.empty(); });
    // Stopping ends the loop only once the queue is empty, so jobs still queued at destruction are
    // run first.
    if (FQueue.empty())
      return;
    TJob job = std::move(FQueue.front());
    FQueue.pop_front();
    // Set before the lock is released, so that Wait does not take the empty queue for finished
    // work while this job runs.
    FBusy = true;
    lock.unlock();
    const bool synced = FSync(job.FFd);
    ::close(job.FFd);
    if (job.FDone)
      job.FDone(synced);
    lock.lock();
    FBusy = false;
    FDone.notify_all();
  }
}
