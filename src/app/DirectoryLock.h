#pragma once
#include <filesystem>
#include <stdexcept>
#include <string_view>

/// Another process holds the lock: the server it belongs to runs in this directory.
class TDirectoryTaken : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// One server per working directory: an exclusive lock (flock) on a file there, taken
/// before the server reads or writes anything of the directory's and held until the
/// process ends, when the system lets it go whatever way the process ended. The file
/// holds the holder's PID for the next one to name; it stays after a stop, since the lock,
/// not the file, is what counts.
class TDirectoryLock {
public:
  /// "lobbyd.lock", in the working directory.
  static constexpr std::string_view kPath = "lobbyd.lock";

  /// Takes the lock. Throws TDirectoryTaken (naming the directory and the holder's PID)
  /// when another process holds it, without changing the file; std::runtime_error when
  /// the file cannot be opened (a link in its place included) or written.
  explicit TDirectoryLock(const std::filesystem::path& path = std::filesystem::path(kPath));
  ~TDirectoryLock();
  TDirectoryLock(const TDirectoryLock&) = delete;
  TDirectoryLock& operator=(const TDirectoryLock&) = delete;

private:
  int FFd = -1;
};
