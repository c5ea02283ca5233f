#include "lobby/Transcript.h"

#include "config/Texts.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

std::string TranscriptText(const std::deque<std::string>& lines) {
  std::size_t size = 0;
  for (const std::string& line : lines)
    size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines)
    text.append(line).append("\r\n");
  return text;
}

/// Writes the whole text to a file opened with the flags; false with errno when the
/// file cannot be opened or written.
bool WriteFile(const std::string& path, int flags, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0)
    return false;
  bool written = true;
  while (!text.empty()) {
    const ssize_t done = ::write(fd, text.data(), text.size());
    if (done < 0 && errno == EINTR)
      continue;
    if (done < 0) {
      written = false;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(done));
  }
  if (::close(fd) != 0)
    written = false;
  return written;
}

}  // namespace

std::string TranscriptPath(const TLocalTime& at) {
  char time[8];
  std::snprintf(time, sizeof time, "%02d%02d%02d", at.FHour, at.FMinute, at.FSecond);
  return "log/pelk_" + FormatFileDate(at) + "_" + time + ".txt";
}

void WriteTranscript(const std::string& path, const std::deque<std::string>& lines) {
  if (!WriteFile(path, O_TRUNC, TranscriptText(lines)))
    throw std::runtime_error(FormatText(kCannotCreateFile, path));
}

bool WriteNewTranscript(const std::string& path, const std::deque<std::string>& lines) {
  if (WriteFile(path, O_EXCL, TranscriptText(lines)))
    return true;
  if (errno == EEXIST)
    return false;
  // What it wrote of the file is no transcript: take it back before saying why.
  const int error = errno;
  ::unlink(path.c_str());
  errno = error;
  throw std::runtime_error(FormatText(kCannotCreateFile, path));
}
