#include "access/LockedDenyFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <shared_mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

/// This process's own writes of the deny list against its own reads: flock is for other
/// processes, and a reload must never wait behind a script's lock.
std::shared_mutex& OwnEdits() {
  static std::shared_mutex guard;
  return guard;
}

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("Cannot " + what + " " + path + ": " + std::strerror(errno));
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      Fail("write", path);
    written += static_cast<std::size_t>(n);
  }
}

/// The deny list names players' addresses: the server's group may read it, nobody else.
constexpr mode_t kDenyFileMode = 0640;

}  // namespace

TLockedDenyFile::TLockedDenyFile(std::string path, bool create, std::chrono::milliseconds wait) : FPath(std::move(path)) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    FFd = ::open(FPath.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), kDenyFileMode);
    if (FFd < 0) {
      if (errno == ENOENT && !create)
        return;
      Fail("open", FPath);
    }
    while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const int error = errno;
        ::close(FFd);
        FFd = -1;
        errno = error;
        Fail("lock", FPath);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(FFd);
        FFd = -1;
        throw TBusy{};
      }
      std::this_thread::sleep_for(kLockRetry);
    }
    // Locked; but the file may have been replaced while we waited, and the lock of a file
    // no longer at the path guards nothing.
    struct stat held {}, named {};
    if (::fstat(FFd, &held) == 0 && ::stat(FPath.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return;
    ::close(FFd);
    FFd = -1;
  }
}

TLockedDenyFile::~TLockedDenyFile() {
  if (FFd >= 0)
    ::close(FFd);
}

std::string TLockedDenyFile::Read() {
  std::string text;
  if (FFd < 0)
    return text;
  struct stat before {};
  if (::fstat(FFd, &before) != 0)
    Fail("read", FPath);
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(FFd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      Fail("read", FPath);
    if (n == 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  FSeen = TSeen{before.st_dev, before.st_ino, static_cast<off_t>(text.size()), before.st_mtim};
  return text;
}

bool TLockedDenyFile::ChangedSinceRead() const {
  struct stat now {};
  if (!FSeen || ::stat(FPath.c_str(), &now) != 0)
    return true;
  return now.st_dev != FSeen->FDevice || now.st_ino != FSeen->FInode || now.st_size != FSeen->FSize ||
         now.st_mtim.tv_sec != FSeen->FModified.tv_sec || now.st_mtim.tv_nsec != FSeen->FModified.tv_nsec;
}

void TLockedDenyFile::Append(std::string_view bytes) {
  const int fd = ::open(FPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0)
    Fail("open", FPath);
  std::unique_lock own(OwnEdits());
  try {
    WriteAll(fd, bytes, FPath);
    if (::fsync(fd) != 0)
      Fail("write", FPath);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  FSeen.reset();
}

bool TLockedDenyFile::Rewrite(std::string_view text) {
  const std::string copy = FPath + ".edit";
  const std::string unfinished = copy + ".new";
  // The whole copy first, synced, and only then named: a copy under its name is complete.
  const int fd = ::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kDenyFileMode);
  if (fd < 0)
    Fail("create", unfinished);
  try {
    WriteAll(fd, text, unfinished);
    if (::fsync(fd) != 0)
      Fail("write", unfinished);
  } catch (...) {
    ::close(fd);
    ::unlink(unfinished.c_str());
    throw;
  }
  ::close(fd);
  // Looked at last, just before the write: an append by hand since the read is read again.
  if (ChangedSinceRead()) {
    ::unlink(unfinished.c_str());
    return false;
  }
  if (::rename(unfinished.c_str(), copy.c_str()) != 0) {
    const int error = errno;
    ::unlink(unfinished.c_str());
    errno = error;
    Fail("create", copy);
  }
  std::unique_lock own(OwnEdits());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::pwrite(FFd, text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      Fail("write", FPath);
    written += static_cast<std::size_t>(n);
  }
  if (::ftruncate(FFd, static_cast<off_t>(text.size())) != 0 || ::fsync(FFd) != 0)
    Fail("write", FPath);
  // The server's rewrite leaves the file as the server makes its own: it names addresses.
  // Not ours to change (another owner's file): left as it is.
  (void)::fchmod(FFd, kDenyFileMode);
  ::unlink(copy.c_str());
  FSeen.reset();
  return true;
}

bool ReadDenyFile(const std::string& path, std::string& text) {
  std::shared_lock own(OwnEdits());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  text = std::move(bytes);
  return true;
}

bool RecoverDenyFileEdit(const std::string& path) {
  const std::string copy = path + ".edit";
  ::unlink((copy + ".new").c_str());
  struct stat info {};
  if (::lstat(copy.c_str(), &info) != 0)
    return false;
  if (!S_ISREG(info.st_mode) || ::rename(copy.c_str(), path.c_str()) != 0)
    Fail("put back the edit cut short of", path + " from " + copy);
  return true;
}
