// Syncs to disk leave the event loop's thread: a slow disk holds up nobody who asks.
#include "chatlog/DiskSync.h"
#include "lobby/LoginSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The sync below blocks as a stalled disk would, until the test lets it go. Asking for
// it returns at once, the file may be closed and renamed meanwhile, and the sync still
// reaches that same file.
TEST(DiskSync, ASlowSyncHoldsUpNobodyAndReachesTheFileThoughItMoved) {
  TTempDir dir;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> synced{0};
  struct stat asked {}, reached {};
  TDiskSync sync([&](int fd) {
    released.wait();
    ::fstat(fd, &reached);
    ++synced;
    return true;
  });

  const int fd = ::open("spool", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::fstat(fd, &asked);
  const auto before = std::chrono::steady_clock::now();
  sync.SyncSoon(fd);
  sync.SyncSoon(fd);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  ::close(fd);
  ASSERT_EQ(std::rename("spool", "spool.old"), 0);
  EXPECT_EQ(synced.load(), 0);

  release.set_value();
  sync.Wait();
  EXPECT_EQ(synced.load(), 2);
  EXPECT_EQ(reached.st_ino, asked.st_ino);
  EXPECT_EQ(reached.st_dev, asked.st_dev);
}

}  // namespace
