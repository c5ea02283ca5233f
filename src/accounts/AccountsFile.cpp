/*
 * Reads the operator accounts with checks on who owns the file and who may open it, and edits them
 * as one locked read, change and replace. A read goes through ReadChecked, whose text
 * ParseAccounts turns into accounts and problems. An edit takes TAccountsLock first, reads through
 * the same checks, hands the accounts to the caller's function and passes the rebuilt text to
 * Replace. The lock must come before the read, or two edits could start from the same accounts and
 * the later rename would drop the earlier change. A plain read takes no lock, since the rename
 * shows it the old file or the new one.
 */
#include "accounts/AccountsFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using TKind = TAccountsEditError::TKind;

// Takes the reason from errno, so it must run before any other call that may change errno.
std::string SystemError(const std::string& what, const std::string& path) { return what + " " + path + ": " + std::strerror(errno); }

/// The file's text, or why it may not be read; missing is an empty text.
std::string ReadChecked(const std::string& path, std::string& refusal) {
  // O_NOFOLLOW makes a symbolic link at the path fail to open, and that becomes a refusal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      refusal = SystemError("cannot open", path);
    return {};
  }
  struct stat info {};
  std::string text;
  // The checks look at the open descriptor, not the path, so they hold for the very file that is
  // read even when another is renamed into place meanwhile.
  if (::fstat(fd, &info) != 0)
    refusal = SystemError("cannot read", path);
  else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    refusal = path + " is not a regular file of this user";
  else if ((info.st_mode & 077) != 0)
    refusal = path + " may be read or written by others (mode " + std::to_string((info.st_mode >> 6) & 7) +
              std::to_string((info.st_mode >> 3) & 7) + std::to_string(info.st_mode & 7) + "): chmod 600 it";
  else if (static_cast<std::size_t>(info.st_size) > kMaxAccountsFileBytes)
    refusal = path + " is longer than " + std::to_string(kMaxAccountsFileBytes) + " bytes";
  if (refusal.empty()) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  return text;
}

// Goes on after short writes until the text is used up. A failure is thrown as a plain int, the
// errno, which Replace catches so that it can still close and remove its temporary file.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw errno;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Replaces the file with the text at once, private from its first byte.
void Replace(const std::string& path, std::string_view text) {
  // In the same directory, since a rename is atomic only within one file system. One fixed name is
  // enough because the edit's lock is held; a leftover of a crash is removed first, or O_EXCL
  // would fail.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw TAccountsEditError(TKind::kFile, SystemError("cannot create", temporary));
  int error = 0;
  try {
    WriteAll(fd, text);
    // On disk before it takes the old one's place: a crash leaves one whole file or the other.
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)
      error = errno;
  } catch (int thrown) {
    error = thrown;
  }
  ::close(fd);
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    // The close and unlink above may have changed errno, and SystemError reads it.
    errno = error;
    throw TAccountsEditError(TKind::kFile, SystemError("cannot write", path));
  }
  // The rename itself on disk too.
  std::string directory = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  // With "operators.txt" this syncs ".", with "etc/operators.txt" it syncs "etc/". A failure here
  // is not reported, as the new file is already in place.
  if (const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

/// The lock beside the file, held while it lives.
class TAccountsLock {
public:
  TAccountsLock(const std::string& path, std::chrono::milliseconds wait) {
    // A file of its own, because Replace renames a new file over the accounts file: a lock on that
    // one would stay with the replaced inode and not keep out the next editor.
    const std::string lockPath = path + ".lock";
    FFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd < 0)
      throw TAccountsEditError(TKind::kFile, SystemError("cannot open", lockPath));
    const auto until = std::chrono::steady_clock::now() + wait;
    // Tried without blocking so that the wait can be bounded. The lock is tried before the clock
    // is looked at, so even a wait of zero gets one try.
    while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        // The text is built before the close, which may change errno.
        const std::string text = SystemError("cannot lock", lockPath);
        ::close(FFd);
        throw TAccountsEditError(TKind::kFile, text);
      }
      if (std::chrono::steady_clock::now() >= until) {
        ::close(FFd);
        throw TAccountsEditError(TKind::kFile, "another process holds the lock of " + path + ": try again");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Closing the descriptor releases the flock. The lock file stays: removing it would let two
  // holders lock different files under one name.
  ~TAccountsLock() { ::close(FFd); }
  TAccountsLock(const TAccountsLock&) = delete;
  TAccountsLock& operator=(const TAccountsLock&) = delete;

private:
  int FFd = -1;
};

}  // namespace

TAccountsRead ReadAccountsFile(const std::string& path) {
  TAccountsRead result;
  const std::string text = ReadChecked(path, result.FRefusal);
  if (!result.FRefusal.empty())
    return result;
  TAccountsText parsed = ParseAccounts(text);
  result.FAccounts = std::move(parsed.FAccounts);
  result.FProblems = std::move(parsed.FProblems);
  return result;
}

void EditAccountsFile(const std::string& path, const std::function<void(std::vector<TOperatorAccount>&)>& edit,
                      std::chrono::milliseconds wait) {
  TAccountsLock lock(path, wait);
  TAccountsRead read = ReadAccountsFile(path);
  if (!read.FRefusal.empty())
    throw TAccountsEditError(TKind::kFile, read.FRefusal);
  // When edit throws, Replace is never reached: the file stays as it was and the lock is released
  // on the way out.
  edit(read.FAccounts);
  Replace(path, BuildAccounts(read.FAccounts));
}
