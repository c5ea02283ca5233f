/*
 * Runs syncs on a worker thread that takes duplicated descriptors from a queue in order and closes
 * each after its sync. FMutex guards the queue and both flags.
 */
#include "lobby/DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

TDiskSync::TDiskSync(std::function<void(int fd)> sync)
    : FSync(sync ? std::move(sync) : [](int fd) { ::fdatasync(fd); }), FThread([this] { Run(); }) {}

TDiskSync::~TDiskSync() {
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  FWork.notify_one();
  FThread.join();
}

void TDiskSync::SyncSoon(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0)
    return;
  {
    std::lock_guard lock(FMutex);
    FQueue.push_back(copy);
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
    // Stopping takes effect only once the queue is empty, so the destructor's join waits for
    // whatever is still queued.
    if (FQueue.empty())
      return;
    const int fd = FQueue.front();
    FQueue.pop_front();
    // Set before the lock is released; otherwise Wait would see an empty queue and return during
    // the last sync.
    FBusy = true;
    lock.unlock();
    FSync(fd);
    ::close(fd);
    lock.lock();
    FBusy = false;
    FDone.notify_all();
  }
}
