/*
 * Reads a file in blocks until read returns 0.
 */
#include "base/TextFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool ReadTextFile(const std::string& path, std::string& content, int openFlags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
  if (fd < 0)
    return false;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came: try again.
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0) {
      ::close(fd);
      return false;
    }
    if (count == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  // Handed over only after a complete read, so on failure the caller's string is unchanged.
  content = std::move(bytes);
  return true;
}
