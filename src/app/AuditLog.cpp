/*
 * Records operator actions as JSON lines, in memory for the current day and in one file per day.
 * Load fills the memory from today's file. Add builds the line once, keeps it, hands it to the
 * line callback and then appends it to the file, so a failed write still leaves it in memory. Both
 * call FollowDay first, so that an earlier day's lines never mix with today's.
 */
#include "app/AuditLog.h"

#include "base/TextFile.h"
#include "console/TextCodec.h"
#include "lobby/TextBounds.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TAuditLog::TAuditLog(TClock clock, TUnixClock unixClock, std::function<void(const std::string&)> onLine,
                     std::function<void(const std::string&)> onError)
    : FClock(std::move(clock)), FUnixClock(std::move(unixClock)), FOnLine(std::move(onLine)), FOnError(std::move(onError)) {}

std::string TAuditLog::PathFor(const TLocalTime& day) { return "log/operator_" + FormatFileDate(day) + ".txt"; }

std::string TAuditLog::Line(const TAuditEntry& entry, std::int64_t time) {
  // Shift-JIS texts in, UTF-8 out: bytes that are no character become U+FFFD.
  TTextCodec codec;
  auto text = [&](const std::string& bytes) { return codec.ToUtf8(CutToBytes(bytes, kMaxTextBytes)); };
  // Serializing escapes line breaks inside the texts, so an entry stays on one line, which Load
  // relies on when it splits the file.
  const boost::json::object line{
      {"time", time},
      {"who", text(entry.FActor.FWho)},
      {"address", text(entry.FActor.FAddress)},
      {"action", entry.FAction},
      {"target", text(entry.FTarget)},
      {"reason", text(entry.FReason)},
      {"result", text(entry.FResult)},
  };
  return boost::json::serialize(line);
}

// The old lines go when this next runs, not at midnight itself.
void TAuditLog::FollowDay() {
  const std::int32_t today = FClock().DayNumber();
  if (today != FDay) {
    FToday.clear();
    FDay = today;
  }
}

void TAuditLog::Load() {
  FollowDay();
  std::string text;
  if (!ReadTextFile(PathFor(FClock()), text))
    return;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    // Empty lines are left out; a last line without its newline is still taken.
    if (end > start)
      FToday.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Drops from the front, so the newest lines stay.
  while (FToday.size() > kMaxKeptLines)
    FToday.pop_front();
}

void TAuditLog::Add(const TAuditEntry& entry) {
  FollowDay();
  const std::string line = Line(entry, FUnixClock());
  FToday.push_back(line);
  if (FToday.size() > kMaxKeptLines)
    FToday.pop_front();
  if (FOnLine)
    FOnLine(line);
  const std::string path = PathFor(FClock());
  const std::string bytes = line + "\n";
  // Readable by the server's group (an operator's log reader), not by everyone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
  // Line and newline go out in one appending write; a short write counts as a failure.
  const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // Saved before the close, which may change errno.
  const int error = errno;
  if (fd >= 0)
    ::close(fd);
  // Without log/ the operator has heard at start that nothing can be logged there.
  if (!written && error != ENOENT && FOnError)
    FOnError("Cannot write the audit trail " + path + ": " + std::strerror(error));
}
