/*
 * Fetches the metrics page over a non-blocking socket and reports what rose between two sets of
 * samples. One deadline covers connect, request and reply together, and a failure at any step
 * yields an empty string instead of part of a page. SamplesByCause parses a page into a map, and
 * CauseDeltas compares the maps taken before and after.
 */
#include "load/MetricsScrape.h"

#include "load/LoadClient.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint16_t kMetricsPort = 5725;

/// Waits for the events until the deadline; false when it passed first.
bool WaitUntil(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  // Rounds down to whole milliseconds, so less than 1 ms left counts as passed.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0)
    return false;
  pollfd entry{fd, events, 0};
  // An error or hang-up also makes poll return 1, so true does not mean success: the caller's
  // ConnectResult or recv finds that out.
  return ::poll(&entry, 1, static_cast<int>(left)) > 0;
}

}  // namespace

std::string ScrapeMetrics(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int fd = StartConnect(LoopbackAddress(0, 0, 1), kMetricsPort);
  if (fd < 0)
    return "";
  std::string page;
  static constexpr std::string_view kRequest = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // The server answers one request and closes: the page is everything up to the close.
  bool whole = WaitUntil(fd, POLLOUT, deadline) && ConnectResult(fd) == 0 &&
               ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size());
  for (char buffer[16384]; whole;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0)
      page.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
      break;
    else if (errno != EAGAIN || !WaitUntil(fd, POLLIN, deadline))
      whole = false;
  }
  ::close(fd);
  return whole ? page : "";
}

std::map<std::string, double> SamplesByCause(std::string_view page, std::string_view prefix) {
  std::map<std::string, double> samples;
  for (std::size_t at = page.find(prefix); at != std::string_view::npos; at = page.find(prefix, at + 1)) {
    // A match in the middle of a line, such as in a help text, is not a sample.
    if (at > 0 && page[at - 1] != '\n')
      continue;
    const std::string_view line = page.substr(at, page.find('\n', at) - at);
    const std::size_t cause = line.find("cause=\"");
    const std::size_t space = line.rfind(' ');
    if (cause == std::string_view::npos || space == std::string_view::npos)
      continue;
    // Skips the 7 characters of cause=", so a line ending in {cause="full"} 3 stores 3 under full.
    const std::size_t from = cause + 7, to = line.find('"', from);
    samples[std::string(line.substr(from, to - from))] = std::strtod(std::string(line.substr(space + 1)).c_str(), nullptr);
  }
  return samples;
}

std::string CauseDeltas(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  std::string text;
  for (const auto& [cause, value] : after) {
    const auto old = before.find(cause);
    // A cause absent before counts from 0: a=2 followed by a=5 and b=1 gives "a=3,b=1".
    const double delta = value - (old == before.end() ? 0 : old->second);
    if (delta > 0)
      text += (text.empty() ? "" : ",") + cause + "=" + std::to_string(static_cast<long long>(delta));
  }
  return text.empty() ? "none" : text;
}
