/*
 * A small HTTP client over one non-blocking loopback socket. Whenever a call cannot go on, it runs
 * FPump so that the server on the same thread can move. Receive is the one place that reads: it
 * fills FBuffer and sets FEof, and the waiting methods loop on it until the end or a deadline.
 */
#include "metrics/HttpTestClient.h"
#include "support/Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

std::string THttpAnswer::Header(std::string_view name) const {
  auto lower = [](std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  // The colon is part of the match, so asking for "Content" does not find "Content-Type".
  std::string wanted = lower(name) + ":";
  // at stands on the line break before the next header, which skips the status line. The head is
  // kept without its closing blank line, so the last header has no line break and ends at the
  // head's end.
  std::size_t at = FHead.find("\r\n");
  while (at != std::string::npos && at + 2 < FHead.size()) {
    std::size_t end = FHead.find("\r\n", at + 2);
    std::string_view line = std::string_view(FHead).substr(at + 2, (end == std::string::npos ? FHead.size() : end) - at - 2);
    if (lower(line.substr(0, wanted.size())) == wanted) {
      std::string_view value = line.substr(wanted.size());
      while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return "";
}

THttpAnswer ParseHttpAnswer(std::string_view raw) {
  THttpAnswer answer;
  auto split = raw.find("\r\n\r\n");
  // Both the version and the blank line must be there, otherwise the status stays 0. In "HTTP/1.1
  // 200 OK" the code is the three characters from index 9.
  if (raw.substr(0, 9) != "HTTP/1.1 " || split == std::string_view::npos)
    return answer;
  answer.FStatus = std::atoi(std::string(raw.substr(9, 3)).c_str());
  answer.FHead = raw.substr(0, split);
  answer.FBody = raw.substr(split + 4);
  return answer;
}

THttpTestClient::THttpTestClient(std::function<void()> pump, std::uint16_t port, const std::string& sourceAddress) : FPump(std::move(pump)) {
  FFd = ConnectLoopback(port, sourceAddress);
}

THttpTestClient::~THttpTestClient() { Close(); }

void THttpTestClient::Close() {
  if (FFd >= 0)
    ::close(FFd);
  // Resetting the descriptor lets the destructor call Close again without closing a number that
  // may since belong to another file.
  FFd = -1;
}

bool THttpTestClient::WaitConnected(std::chrono::milliseconds timeout) {
  pollfd wait{FFd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  // A socket turns writable when connecting ends, whether it worked or not; SO_ERROR tells which.
  return ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1 && ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
         error == 0;
}

void THttpTestClient::Send(std::string_view bytes) {
  std::size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // ENOTCONN means the connection is still being made, so it is waited out like a full buffer,
    // by running the server.
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)
      break;
    else
      FPump();
  }
  if (sent < bytes.size())
    ADD_FAILURE() << "send did not complete: " << std::strerror(errno);
}

bool THttpTestClient::Receive() {
  char buffer[65536];
  ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
  if (n > 0) {
    FBuffer.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // An error such as a reset counts as the end too, since a server that closes with unread input
  // may cause one.
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
    FEof = true;
  return false;
}

std::string THttpTestClient::ReadToClose(std::chrono::milliseconds timeout) {
  if (!ClosedByServer(timeout))
    ADD_FAILURE() << "the server did not close; have: " << FBuffer;
  return std::exchange(FBuffer, {});
}

bool THttpTestClient::ClosedByServer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Runs the server only when nothing was there to read. With a timeout of zero nothing is read,
  // and the result is just whether the end was seen earlier.
  while (!FEof && std::chrono::steady_clock::now() < deadline)
    if (!Receive() && !FEof)
      FPump();
  return FEof;
}

bool THttpTestClient::Trickle(std::string_view bytes, std::chrono::milliseconds gap) {
  for (char byte : bytes) {
    // Drops whatever the server sent; the drain is there to notice the end, which stops the
    // trickle.
    while (Receive())
      FBuffer.clear();
    if (FEof)
      return true;
    if (::send(FFd, &byte, 1, MSG_NOSIGNAL) != 1 && errno != EAGAIN && errno != EWOULDBLOCK)
      return true;
    const auto until = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < until)
      FPump();
  }
  while (Receive())
    FBuffer.clear();
  return FEof;
}
