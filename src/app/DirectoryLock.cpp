/*
 * Takes an exclusive flock on one file and keeps its descriptor open for as long as the
 * TDirectoryLock lives. The constructor opens the file, checks its kind, takes the lock and only
 * then writes its own PID. When another process has the lock, it reads that holder's PID instead,
 * for the message.
 */
#include "app/DirectoryLock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// The PID the holder wrote, if it has written one yet.
std::optional<long> HolderPid(int fd) {
  char text[32];
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  // An empty file gives 0 bytes: the holder has the lock but has not written its PID yet.
  if (got <= 0)
    return std::nullopt;
  long pid = 0;
  const auto [end, error] = std::from_chars(text, text + got, pid);
  if (error != std::errc() || end == text || pid <= 0)
    return std::nullopt;
  return pid;
}

std::string Absolute(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).string();
}

}  // namespace

TDirectoryLock::TDirectoryLock(const std::filesystem::path& path) {
  // Never through a link: the lock is this directory's own file. No O_TRUNC: a second
  // server must not touch what the first wrote.
  FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (FFd < 0) {
    // Kept before Absolute runs, since its system calls may change errno.
    const int error = errno;
    throw std::runtime_error("cannot open the lock file " + Absolute(path) + ": " + std::strerror(error));
  }
  struct stat status {};
  // The destructor does not run when the constructor throws, so the descriptor is closed by hand
  // here and on the failing paths below.
  if (::fstat(FFd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(FFd);
    FFd = -1;
    throw std::runtime_error("the lock file " + Absolute(path) + " is not a regular file");
  }
  if (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const std::optional<long> pid = error == EWOULDBLOCK ? HolderPid(FFd) : std::nullopt;
    ::close(FFd);
    FFd = -1;
    if (error != EWOULDBLOCK)
      throw std::runtime_error("cannot lock " + Absolute(path) + ": " + std::strerror(error));
    const std::filesystem::path file = Absolute(path);
    throw TDirectoryTaken("another lobbyd (" + (pid ? "PID " + std::to_string(*pid) : std::string("its PID not written yet")) +
                          ") runs in " + file.parent_path().string() + " and holds " + file.string() +
                          "; this one ends without touching its files");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, since a shorter PID would leave old digits behind: "678\n" written over
  // "12345\n" would read "678\n5\n".
  if (::ftruncate(FFd, 0) != 0 || ::pwrite(FFd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int error = errno;
    ::close(FFd);
    FFd = -1;
    throw std::runtime_error("cannot write the lock file " + Absolute(path) + ": " + std::strerror(error));
  }
}

TDirectoryLock::~TDirectoryLock() {
  if (FFd >= 0)
    ::close(FFd);
}
