/*
 * Turns chat lines into one block of text and stores it in a file that must not exist yet. The
 * name comes from a local time, and when that name is taken the time moves on a second and the
 * write is tried again. The writer reports through errno, which is how the retry loop tells a
 * taken name from a real failure.
 */
#include "chatlog/Transcript.h"

#include "config/Texts.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

/// A later name for a transcript whose own is taken: at most this many seconds on.
constexpr int kMaxNameTries = 3600;

std::string TranscriptText(const std::deque<std::string>& lines) {
  std::size_t size = 0;
  // The 2 is for the CR LF after each line, so the reserved size is exact and the appends below
  // never reallocate.
  for (const std::string& line : lines)
    size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines)
    text.append(line).append("\r\n");
  return text;
}

/// Writes the whole text to a new file; false with errno when it is there already or
/// cannot be made or written (what was written of it is taken back).
bool WriteNewFile(const std::string& path, std::string_view text) {
  // O_EXCL makes the existence check and the creation one step, so a file made by another process
  // in between is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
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
    // A write may take only part of the text; the rest goes out on the next pass.
    text.remove_prefix(static_cast<std::size_t>(done));
  }
  if (::close(fd) != 0)
    written = false;
  if (!written) {
    // The caller compares errno with EEXIST, so the cause is kept across unlink, which may set its
    // own.
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
  }
  return written;
}

TLocalTime OneSecondLater(const TLocalTime& at) {
  using namespace std::chrono;
  // The added second carries through the calendar: 2024-12-31 23:59:59 becomes 2025-01-01
  // 00:00:00.
  const sys_seconds moment = sys_days{year_month_day{year{at.FYear}, month{static_cast<unsigned>(at.FMonth)}, day{static_cast<unsigned>(at.FDay)}}} +
                             hours{at.FHour} + minutes{at.FMinute} + seconds{at.FSecond + 1};
  const sys_days date = floor<days>(moment);
  const year_month_day ymd{date};
  const hh_mm_ss<seconds> time{moment - date};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())), static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())};
}

}  // namespace

std::string TranscriptPath(const TLocalTime& at) {
  char time[8];
  std::snprintf(time, sizeof time, "%02d%02d%02d", at.FHour, at.FMinute, at.FSecond);
  return "log/pelk_" + FormatFileDate(at) + "_" + time + ".txt";
}

std::string WriteTranscriptAt(const TLocalTime& at, const std::deque<std::string>& lines) {
  const std::string text = TranscriptText(lines);
  TLocalTime when = at;
  for (int tries = 0; tries < kMaxNameTries; ++tries, when = OneSecondLater(when)) {
    const std::string path = TranscriptPath(when);
    if (WriteNewFile(path, text))
      return path;
    // Only a taken name is worth another try; any other error would most likely repeat.
    if (errno != EEXIST)
      throw std::runtime_error(FormatText(kCannotCreateFile, path));
  }
  throw std::runtime_error(FormatText(kCannotCreateFile, TranscriptPath(when)));
}
