#pragma once
#include "support/ServerFixture.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

/// A loopback client of the operator console (HTTP, then WebSocket) that pumps the
/// fixture's loop while it waits, like TTestClient.
class TConsoleClient {
public:
  struct TResponse {
    int FStatus = 0;
    std::string FHeaders;
    std::string FBody;
    /// The value of a header (name matched without regard to case); empty when absent.
    std::string Header(std::string_view name) const;
  };

  /// Connects from sourceAddress, so the server can see another peer on loopback
  /// ("127.0.0.2"); empty: whatever the system picks.
  TConsoleClient(TServerFixture& server, std::uint16_t port, const std::string& sourceAddress = "");
  ~TConsoleClient();
  TConsoleClient(const TConsoleClient&) = delete;
  TConsoleClient& operator=(const TConsoleClient&) = delete;

  /// One request on this connection; extra header lines end with CR LF each.
  TResponse Request(std::string_view method, std::string_view target, std::string_view extraHeaders = "", std::string_view body = "");
  /// The next response on this connection; fails the test (status 0) when none comes in time.
  TResponse Response();
  /// The WebSocket handshake; 101 when it was accepted.
  TResponse Upgrade(std::string_view cookie, std::string_view origin);
  /// Sends one masked text frame.
  void SendText(std::string_view text);
  /// The next text message; nullopt when none comes in time or the server closed.
  std::optional<std::string> ReadMessage(std::chrono::milliseconds timeout = 3s);
  /// True once the server has closed the connection.
  bool ClosedByServer(std::chrono::milliseconds timeout = 3s);
  /// Stop reading: shrink the receive buffer so the server's queue fills fast.
  void ShrinkReceiveBuffer();
  /// Sends raw bytes (all of them, or the test fails), pumping while the socket is full.
  void SendRaw(std::string_view bytes);
  /// Sends the bytes one at a time, gap apart, pumping meanwhile, and stops once the
  /// server has closed the connection. True when it has (before or after the last byte).
  bool Trickle(std::string_view bytes, std::chrono::milliseconds gap);
  std::uint16_t Port() const { return FPort; }

private:
  bool Receive();
  std::optional<TResponse> TakeResponse();

  TServerFixture& FServer;
  std::uint16_t FPort;
  int FFd = -1;
  std::string FBuffer;
  bool FEof = false;
};

/// Logs in with the token from the console's token file; returns the "name=value" of the
/// session cookie.
std::string ConsoleLogin(TServerFixture& server, std::uint16_t port);
