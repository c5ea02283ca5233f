/*
 * A small HTTP and WebSocket client talks to the console under test over loopback. The loops
 * expect a non-blocking socket: when nothing can be sent or received they call Pump, which lets
 * the server move on. Receive collects bytes in FBuffer and sets FEof once the connection is over;
 * TakeResponse and ReadMessage then cut whole responses or frames off the front. Bytes beyond a
 * response stay in the buffer, so frames that arrive together with the 101 answer are not lost.
 * ConsoleLogin uses the client to trade the token for a session cookie.
 */
#include "console/ConsoleClient.h"
#include "support/Loopback.h"

#include "console/Console.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// The search runs on a lowered copy, and since lowering keeps the length, the position also fits
// the original, from which the value is taken with its case intact. The leading line break in the
// key keeps a name from matching in the middle of a line.
std::string TConsoleClient::TResponse::Header(std::string_view name) const {
  std::string lowered = Lower(FHeaders);
  std::string key = "\r\n" + Lower(name) + ":";
  std::size_t at = lowered.find(key);
  if (at == std::string::npos)
    return {};
  std::size_t start = at + key.size();
  std::size_t end = FHeaders.find("\r\n", start);
  std::string value = FHeaders.substr(start, end - start);
  // For a value of blanks alone the search gives npos, and the erase then empties it.
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

TConsoleClient::TConsoleClient(TServerFixture& server, std::uint16_t port, const std::string& sourceAddress)
    : FServer(server), FPort(port) {
  FFd = ConnectLoopback(port, sourceAddress);
  // Gives the server a chance to accept the connection before the first request.
  server.Pump(2ms);
}

TConsoleClient::~TConsoleClient() {
  if (FFd >= 0)
    ::close(FFd);
}

// A small receive buffer fills quickly when the test does not read, so the server's output backs
// up on its own side.
void TConsoleClient::ShrinkReceiveBuffer() {
  int size = 4096;
  ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// A send may take part of the bytes, so the rest is offered again until three seconds are over.
// MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the test
// program.
void TConsoleClient::SendRaw(std::string_view bytes) {
  std::size_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else
      FServer.Pump(1ms);
  }
  if (sent < bytes.size())
    ADD_FAILURE() << "send did not complete";
  FServer.Pump(2ms);
}

// Sends one byte per gap and returns true as soon as the server has ended the connection. Whatever
// arrives meanwhile is thrown away, so no response can be read afterwards.
bool TConsoleClient::Trickle(std::string_view bytes, std::chrono::milliseconds gap) {
  for (char byte : bytes) {
    while (Receive())
      FBuffer.clear();
    if (FEof)
      return true;
    if (::send(FFd, &byte, 1, MSG_NOSIGNAL) != 1 && errno != EAGAIN && errno != EWOULDBLOCK)
      return true;
    FServer.Pump(gap);
  }
  // A last drain notices a close that came after the final byte.
  while (Receive())
    FBuffer.clear();
  return FEof;
}

// Makes one attempt to read. False means either nothing yet or the end, and FEof tells which.
bool TConsoleClient::Receive() {
  char buffer[65536];
  ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
  if (n > 0) {
    FBuffer.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Zero is tested first because recv sets errno only when it fails.
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
    FEof = true;
  return false;
}

// Takes nothing from the buffer until headers and body are complete, so it can be called again
// after each Receive.
std::optional<TConsoleClient::TResponse> TConsoleClient::TakeResponse() {
  std::size_t headerEnd = FBuffer.find("\r\n\r\n");
  if (headerEnd == std::string::npos)
    return std::nullopt;
  TResponse response;
  // Two of the four end bytes are kept, so the last header also ends in a line break, as Header
  // expects.
  response.FHeaders = FBuffer.substr(0, headerEnd + 2);
  // In "HTTP/1.1 401 ..." the first blank is at index 8, so the number is read from index 9.
  response.FStatus = std::atoi(FBuffer.c_str() + FBuffer.find(' ') + 1);
  // After a 101 the following bytes are frames, not a body. Without a Content-Length the empty
  // string converts to 0.
  std::size_t length = response.FStatus == 101 ? 0 : std::strtoul(response.Header("Content-Length").c_str(), nullptr, 10);
  if (FBuffer.size() < headerEnd + 4 + length)
    return std::nullopt;
  response.FBody = FBuffer.substr(headerEnd + 4, length);
  FBuffer.erase(0, headerEnd + 4 + length);
  return response;
}

// Lines in extraHeaders must each end in CR LF, as they are put in unchanged. A POST gets a
// Content-Length even with an empty body.
TConsoleClient::TResponse TConsoleClient::Request(std::string_view method, std::string_view target, std::string_view extraHeaders,
                                                  std::string_view body) {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FPort) + "\r\n";
  request += extraHeaders;
  if (!body.empty() || method == "POST")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n";
  request += body;
  SendRaw(request);
  return Response();
}

// Looks in the buffer before reading, as an earlier receive may have brought this response too. On
// a close or after three seconds the test fails and an empty response is returned.
TConsoleClient::TResponse TConsoleClient::Response() {
  auto deadline = std::chrono::steady_clock::now() + 3s;
  for (;;) {
    if (auto response = TakeResponse())
      return *response;
    if (!Receive()) {
      if (FEof || std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "no response; have: " << FBuffer;
        return {};
      }
      FServer.Pump(1ms);
    }
  }
}

// An empty cookie or origin leaves its header out entirely, which lets a test send an upgrade
// without one.
TConsoleClient::TResponse TConsoleClient::Upgrade(std::string_view cookie, std::string_view origin) {
  std::string headers = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  if (!cookie.empty())
    headers += "Cookie: " + std::string(cookie) + "\r\n";
  if (!origin.empty())
    headers += "Origin: " + std::string(origin) + "\r\n";
  return Request("GET", "/ws", headers);
}

void TConsoleClient::SendText(std::string_view text) {
  std::string frame;
  // 0x81 marks a final frame holding text.
  frame.push_back(static_cast<char>(0x81));
  if (text.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | text.size()));
  } else {
    // 126 announces a two-byte length, high byte first: 300 is sent as 0x01 0x2C. This form
    // reaches up to 65535 bytes.
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(text.size() >> 8));
    frame.push_back(static_cast<char>(text.size() & 0xFF));
  }
  // WebSocket clients must mask their frames; any four bytes will do, and the server undoes the
  // XOR with the same ones.
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < text.size(); ++i)
    frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  SendRaw(frame);
}

// Returns the next whole text message, or nullopt on a close frame, the end of the connection or
// the timeout.
std::optional<std::string> TConsoleClient::ReadMessage(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string message;
  for (;;) {
    // Whole frames from the buffer: the server's are never masked.
    while (FBuffer.size() >= 2) {
      auto byte = [&](std::size_t i) { return static_cast<unsigned char>(FBuffer[i]); };
      bool fin = byte(0) & 0x80;
      int opcode = byte(0) & 0x0F;
      std::uint64_t length = byte(1) & 0x7F;
      std::size_t header = 2;
      if (length == 126) {
        if (FBuffer.size() < 4)
          break;
        length = (byte(2) << 8) | byte(3);
        header = 4;
      } else if (length == 127) {
        if (FBuffer.size() < 10)
          break;
        length = 0;
        for (int i = 2; i < 10; ++i)
          length = (length << 8) | byte(i);
        header = 10;
      }
      // A frame that is not complete stays in the buffer until more bytes arrive.
      if (FBuffer.size() < header + length)
        break;
      std::string payload = FBuffer.substr(header, length);
      FBuffer.erase(0, header + length);
      if (opcode == 0x8)
        return std::nullopt;
      // Text and continuation frames are joined until one has the final bit; other kinds, such as
      // pings, are consumed and skipped.
      if (opcode == 0x1 || opcode == 0x0) {
        message += payload;
        if (fin)
          return message;
      }
    }
    if (!Receive()) {
      if (FEof || std::chrono::steady_clock::now() >= deadline)
        return std::nullopt;
      FServer.Pump(1ms);
    }
  }
}

// Discards what arrives while waiting, so it belongs at the end of a test that needs no more data.
bool TConsoleClient::ClosedByServer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FEof && std::chrono::steady_clock::now() < deadline) {
    if (!Receive())
      FServer.Pump(1ms);
    else
      FBuffer.clear();
  }
  return FEof;
}

// Returns the cookie as name=value, or an empty string if the answer sets none. The Origin header
// is required, since the router refuses a login POST without it.
std::string ConsoleLogin(TServerFixture& server, std::uint16_t port) {
  std::ifstream file(server.Probe().Console()->TokenPath());
  std::string token;
  std::getline(file, token);
  TConsoleClient client(server, port);
  TConsoleClient::TResponse response =
      client.Request("POST", "/login", "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                     "token=" + token);
  std::string cookie = response.Header("Set-Cookie");
  return cookie.substr(0, cookie.find(';'));
}
