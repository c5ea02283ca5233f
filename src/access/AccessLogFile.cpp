#include "access/AccessLogFile.h"

#include "base/TextFile.h"
#include "config/Texts.h"
#include "framing/Framing.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string Joined(const std::vector<std::string>& lines, std::size_t from) {
  std::size_t size = 0;
  for (std::size_t i = from; i < lines.size(); ++i)
    size += lines[i].size() + kLineEnd.size();
  std::string text;
  text.reserve(size);
  for (std::size_t i = from; i < lines.size(); ++i)
    text.append(lines[i]).append(kLineEnd);
  return text;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string TAccessLogFile::PathFor(const TLocalTime& day) { return "log/access_" + FormatFileDate(day) + ".txt"; }

void TAccessLogFile::Write(const std::string& path, const std::vector<std::string>& lines) {
  bool append = FKnown && FPath == path && FLines + 1 == lines.size();
  FKnown = false;
  auto fail = [&] { return std::runtime_error(FormatText(kCannotCreateFile, path)); };
  if (append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Someone may have changed the file behind our back: append only to what we wrote.
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) == FBytes) {
      const std::string text = Joined(lines, lines.size() - 1);
      bool written = WriteAll(fd, text);
      if (::close(fd) != 0)
        written = false;
      if (!written)
        throw fail();
      FBytes += text.size();
      FLines = lines.size();
      FKnown = true;
      return;
    }
    if (fd >= 0)
      ::close(fd);
  }
  // A whole rewrite goes to a new file renamed over the old, so a crash in the middle
  // leaves the old file or the new one, never a cut one.
  const std::string fresh = path + ".new";
  const std::string text = Joined(lines, 0);
  // Players' names and addresses: for the server's group only.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0)
    throw fail();
  // A copy left by a crash keeps its old mode through O_TRUNC.
  bool written = ::fchmod(fd, 0640) == 0 && WriteAll(fd, text);
  if (::close(fd) != 0)
    written = false;
  if (!written || ::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    throw fail();
  }
  FBytes = text.size();
  FLines = lines.size();
  FPath = path;
  FKnown = true;
}

bool TAccessLogFile::Load(const std::string& path, std::vector<std::string>& lines) {
  FKnown = false;
  std::string content;
  if (!ReadTextFile(path, content))
    return false;
  lines = SplitLines(content);
  // Only a file in exactly the form we write may be appended to; any other (a NUL, a
  // bare CR or LF, no final line end) is rewritten whole at the next attempt.
  if (Joined(lines, 0) == content) {
    FKnown = true;
    FPath = path;
    FLines = lines.size();
    FBytes = content.size();
  }
  return true;
}
