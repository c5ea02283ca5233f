#include "chatlog/ChatSpool.h"

#include "base/TextFile.h"
#include "chatlog/ChatHistory.h"
#include "chatlog/Transcript.h"
#include "config/Texts.h"
#include "net/EventLoop.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// One second is as often as the spool is synced: a chat line costs one write, and a
/// crash of the machine (not of the server) loses at most the last second.
constexpr std::chrono::milliseconds kSyncInterval{1000};

/// The spool and its compaction's copy hold players' words: for the server's group only.
constexpr mode_t kFileMode = 0640;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

TLocalTime LocalTimeOf(std::time_t when) {
  std::tm parts{};
  ::localtime_r(&when, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace

TChatSpool::TChatSpool(TEventLoop& loop, const TChatHistory& history, std::string path,
                       std::function<void(const std::string&)> onError)
    : FLoop(loop), FHistory(history), FPath(std::move(path)), FOnError(std::move(onError)), FSyncDelay(loop) {}

TChatSpool::~TChatSpool() {
  AbandonCompaction();
  Close();
}

void TChatSpool::Open() {
  AbandonCompaction();
  Close();
  OpenFile(O_EXCL);
}

bool TChatSpool::OpenFile(int flags) {
  FFd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | flags, kFileMode);
  if (FFd < 0 && errno == EEXIST) {
    // Not made by this run (the start removed the last run's): someone else's, left alone.
    FForeign = true;
    Fail(FPath + " is there already and is not this run's: it is left as it is, and this run's chat is not spooled");
    return false;
  }
  if (FFd < 0) {
    Fail(FormatText(kCannotCreateFile, FPath));
    return false;
  }
  FOwned = true;
  struct stat status {};
  FBytes = ::fstat(FFd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  return true;
}

void TChatSpool::Close() {
  FSyncDelay.Cancel();
  if (FFd >= 0)
    ::close(FFd);
  FFd = -1;
}

void TChatSpool::Append(std::string_view line) {
  if (FForeign)
    return;
  std::string record;
  record.reserve(line.size() + 2);
  record.append(line).append("\r\n");
  // While a compaction is under way the line goes to both files: whichever is the spool
  // when a crash comes holds it.
  if (FCompactFd >= 0) {
    if (WriteAll(FCompactFd, record)) {
      FCompactBytes += record.size();
    } else {
      AbandonCompaction();
      Fail(FormatText(kCannotCreateFile, CompactPath()) + ": " + std::strerror(errno));
    }
  }
  // A spool that could not be opened is tried again (after the history's lines so far).
  if (FFd < 0) {
    if (FCompactFd < 0)
      Compact();
    return;
  }
  if (!WriteAll(FFd, record)) {
    Fail(FormatText(kCannotCreateFile, FPath) + ": " + std::strerror(errno));
    // Whatever part of the line went in, the whole history goes in anew next time.
    Close();
    return;
  }
  FBytes += record.size();
  // Bounded like the history: older lines than it keeps would never reach a transcript.
  if (FCompactFd < 0 && OverBound()) {
    Compact();
    return;
  }
  SyncWithinASecond();
}

bool TChatSpool::OverBound() const { return FBytes > kCompactFactor * std::max<std::size_t>(FHistory.Bytes(), 4096); }

void TChatSpool::SyncWithinASecond() {
  if (!FSyncDelay.Pending())
    FSyncDelay.Start(kSyncInterval, [this] { Sync(); });
}

std::string TChatSpool::CompactPath() const { return FPath + ".new"; }

void TChatSpool::Compact() {
  // The history goes to a new file, synced on the disk thread: only then is it renamed
  // over the spool (so a crash meanwhile leaves one or the other whole), and the loop
  // never waits for the disk.
  std::string text;
  text.reserve(FHistory.Bytes() + 2 * FHistory.Count());
  for (const std::string& line : FHistory.Lines())
    text.append(line).append("\r\n");
  const std::string fresh = CompactPath();
  // A copy left by a crashed compaction of this directory is the server's own to overwrite.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0 || ::fchmod(fd, kFileMode) != 0 || !WriteAll(fd, text)) {
    if (fd >= 0)
      ::close(fd);
    ::unlink(fresh.c_str());
    Close();
    Fail(FormatText(kCannotCreateFile, FPath));
    return;
  }
  FCompactFd = fd;
  FCompactBytes = text.size();
  const std::uint64_t compaction = ++FCompactions;
  FDiskSync.SyncSoon(fd, [this, compaction, life = std::weak_ptr<int>(FLife)](bool synced) {
    // On the disk thread: the rest is the loop's.
    boost::asio::post(FLoop.Context(), [this, compaction, synced, life] {
      if (!life.expired())
        FLoop.RunEvent([&] { EndCompaction(compaction, synced); });
    });
  });
}

void TChatSpool::EndCompaction(std::uint64_t compaction, bool synced) {
  if (compaction != FCompactions || FCompactFd < 0)
    return;
  const std::string fresh = CompactPath();
  if (!synced || ::rename(fresh.c_str(), FPath.c_str()) != 0) {
    AbandonCompaction();
    Close();
    Fail(FormatText(kCannotCreateFile, FPath));
    return;
  }
  Close();
  FFd = FCompactFd;
  FOwned = true;
  FBytes = FCompactBytes;
  FCompactFd = -1;
  // Lines that came meanwhile may have filled it again.
  if (OverBound())
    Compact();
  else
    SyncWithinASecond();
}

void TChatSpool::AbandonCompaction() {
  if (FCompactFd < 0)
    return;
  ::close(FCompactFd);
  FCompactFd = -1;
  ++FCompactions;
  ::unlink(CompactPath().c_str());
}

void TChatSpool::WaitForDisk() {
  FDiskSync.Wait();
  if (FCompactFd >= 0)
    EndCompaction(FCompactions, ::fdatasync(FCompactFd) == 0);
}

void TChatSpool::Sync() {
  if (FFd >= 0)
    FDiskSync.SyncSoon(FFd);
}

void TChatSpool::Remove() {
  AbandonCompaction();
  Close();
  if (std::exchange(FOwned, false))
    ::unlink(FPath.c_str());
}

void TChatSpool::Fail(const std::string& what) {
  if (FOnError)
    FOnError(what);
}

std::optional<TChatSpool::TRecovered> TChatSpool::Recover(const std::string& path, std::size_t capacityBytes, const TLocalTime& now) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    return std::nullopt;
  // Only a file the server wrote: a link could lead anywhere, and what it led to would end
  // up in a transcript.
  if (!S_ISREG(status.st_mode))
    throw std::runtime_error(path + " is not a regular file (a link?): it is left as it is, and this run keeps no spool");
  std::string content;
  if (!ReadTextFile(path, content, O_NOFOLLOW))
    throw std::runtime_error(FormatText(kCannotReadFile, path));
  // A run that was killed before any chat: nothing to keep.
  if (content.empty()) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  // What the history would have held: the newest lines up to its capacity.
  TChatHistory history(capacityBytes);
  std::size_t from = 0;
  while (from < content.size()) {
    std::size_t end = content.find("\r\n", from);
    // A line cut short by the crash is kept as far as it went.
    if (end == std::string::npos)
      end = content.size();
    history.Append(content.substr(from, end - from));
    from = end + 2;
  }
  TRecovered recovered{WriteTranscriptAt(now, history.Lines()), history.Count(), LocalTimeOf(status.st_mtime)};
  ::unlink(path.c_str());
  return recovered;
}
