/*
 * Drives a loopback client and the server it talks to from one thread. The socket is non-blocking,
 * so each wait alternates a socket attempt with a short Pump of the server's loop, until a
 * steady-clock deadline. Receive moves arriving bytes into FBuffer and records the end of the
 * stream in FEof; the reading methods work on those two, so bytes left over by one call are seen
 * by the next.
 */
#include "support/TestClient.h"
#include "support/Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

bool TTestServer::PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    Pump(1ms);
  }
  return true;
}

TTestClient::TTestClient(TTestServer& server, std::uint16_t port) : TTestClient(server, port, std::string()) {}

TTestClient::TTestClient(TTestServer& server, std::uint16_t port, const std::string& sourceAddress) : FServer(server) {
  FFd = ConnectLoopback(port, sourceAddress);
  // Let the server accept before the test goes on, so events keep their order.
  auto before = server.AllConnections();
  // The connect is only under way here, so the connection absent from the earlier snapshot is
  // taken as this client's. After two seconds without one, FServerSide stays null and no failure
  // is raised.
  server.PumpUntil([&] {
    for (TConnection* connection : server.AllConnections())
      if (std::find(before.begin(), before.end(), connection) == before.end()) {
        FServerSide = connection;
        return true;
      }
    // Refused at accept: closed before the server kept anything of it.
    char byte;
    // Zero means the stream has ended; an open, idle socket gives -1. MSG_PEEK leaves any byte in
    // place for Receive.
    return ::recv(FFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }, 2s);
}

TTestClient::~TTestClient() { Close(); }

void TTestClient::Close() {
  if (FFd >= 0)
    ::close(FFd);
  FFd = -1;
}

void TTestClient::Reset() {
  // Lingering on with zero seconds makes close send a reset instead of an orderly end.
  linger option{1, 0};
  ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  Close();
}

void TTestClient::Send(std::string_view bytes) {
  std::size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    // A full socket buffer empties only when the server reads, hence the Pump after a failed send.
    // Other errors are also retried until the deadline.
    ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else
      FServer.Pump(1ms);
  }
  if (sent < bytes.size())
    ADD_FAILURE() << "send did not complete";
  // Deliver it: the server reads it as one event before the test goes on.
  FServer.Pump(2ms);
}

void TTestClient::SendMessage(std::string_view text) { Send(std::string(text) + ",</END>\r\n"); }

// False means either nothing yet or the end of the stream; callers tell them apart by FEof.
bool TTestClient::Receive() {
  char buffer[65536];
  ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
  if (n > 0) {
    FBuffer.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n == 0)
    FEof = true;
  else if (errno != EAGAIN && errno != EWOULDBLOCK)
    FEof = true;
  return false;
}

std::string TTestClient::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the socket: with "a\r\nb\r\n" held, this call returns "a" and
    // the next "b", even after the server has closed.
    if (auto end = FBuffer.find("\r\n"); end != std::string::npos) {
      std::string line = FBuffer.substr(0, end);
      FBuffer.erase(0, end + 2);
      return line;
    }
    if (!Receive()) {
      if (FEof || std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "no line arrived; have: " << FBuffer;
        return "<timeout>";
      }
      FServer.Pump(1ms);
    }
  }
}

// Reaching atLeast only ends the wait: everything buffered is returned, possibly more, or less on
// timeout, without failing the test.
std::string TTestClient::ReadRaw(std::size_t atLeast, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (FBuffer.size() < atLeast && !FEof && std::chrono::steady_clock::now() < deadline) {
    if (!Receive())
      FServer.Pump(1ms);
  }
  std::string bytes = std::move(FBuffer);
  FBuffer.clear();
  return bytes;
}

bool TTestClient::Silent(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    FServer.Pump(1ms);
    Receive();
  }
  // Bytes left unread before the call count as noise too.
  return FBuffer.empty();
}

bool TTestClient::ClosedByServer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FEof && std::chrono::steady_clock::now() < deadline) {
    if (!Receive())
      FServer.Pump(1ms);
    else
      FBuffer.clear();
  }
  return FEof;
}

void TTestClient::Login(std::string_view name, std::string_view status, std::string_view wait) {
  SendMessage(std::string(name) + ",NewUser," + std::string(status) + "," + std::string(wait) + ",0");
  // Replies up to the address message are discarded, at most 16 lines; later ones stay buffered.
  for (int i = 0; i < 16; ++i) {
    std::string line = ReadLine();
    if (line.rfind("Admin,IPAddressCheck,", 0) == 0 || line == "<timeout>")
      return;
  }
}
