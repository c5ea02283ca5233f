#include "lobby/AccessLogFile.h"

#include "config/Texts.h"
#include "framing/Framing.h"
#include "lobby/TextFile.h"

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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0)
    throw fail();
  if (append) {
    // Someone may have changed the file behind our back: append only to what we wrote.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != FBytes) {
      append = false;
      if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        throw fail();
      }
    }
  }
  const std::string text = Joined(lines, append ? lines.size() - 1 : 0);
  bool written = WriteAll(fd, text);
  if (::close(fd) != 0)
    written = false;
  if (!written)
    throw fail();
  FBytes = append ? FBytes + text.size() : text.size();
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
