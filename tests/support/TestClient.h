#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TConnection;

using namespace std::chrono_literals;

/// What a test client needs of the server it talks to: a way to run the server's loop
/// while the client waits, and the server's connections (to find its own side).
class TTestServer {
public:
  virtual ~TTestServer() = default;
  /// Runs the server's event loop for the given time.
  virtual void Pump(std::chrono::milliseconds duration = 5ms) = 0;
  /// Every connection the server holds now, of all its listeners.
  virtual std::vector<TConnection*> AllConnections() const = 0;
  /// Runs the loop until the condition holds or the time is up; returns the condition.
  bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s);
};

/// A blocking-free loopback client that pumps the server's loop while it waits.
class TTestClient {
public:
  TTestClient(TTestServer& server, std::uint16_t port);
  /// Connects from the given local address (e.g. "127.0.0.2", so the server sees
  /// another peer address on loopback).
  TTestClient(TTestServer& server, std::uint16_t port, const std::string& sourceAddress);
  ~TTestClient();
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  void Send(std::string_view bytes);
  /// Sends the fields joined by commas with the terminator and CR LF.
  void SendMessage(std::string_view text);
  /// The next line without its CR LF; fails the test and returns "<timeout>" when none comes.
  std::string ReadLine(std::chrono::milliseconds timeout = 3s);
  /// Whatever bytes arrive within the time, raw.
  std::string ReadRaw(std::size_t atLeast, std::chrono::milliseconds timeout = 3s);
  /// True when no byte arrives within the time.
  bool Silent(std::chrono::milliseconds wait = 50ms);
  /// True once the server has closed the connection (pumps until then or timeout).
  bool ClosedByServer(std::chrono::milliseconds timeout = 3s);
  /// Logs in with "name,NewUser,status,wait,0,</END>" and reads the replies up to the
  /// address message.
  void Login(std::string_view name, std::string_view status = " ", std::string_view wait = "WaitOK");
  void Close();
  /// Closes with a reset, so the server's next write to it fails.
  void Reset();
  int Fd() const { return FFd; }
  /// The server's side of this connection (found when the client connected); null when
  /// the server did not keep it.
  TConnection* ServerSide() const { return FServerSide; }

private:
  bool Receive();
  TTestServer& FServer;
  int FFd = -1;
  std::string FBuffer;
  bool FEof = false;
  TConnection* FServerSide = nullptr;
};
