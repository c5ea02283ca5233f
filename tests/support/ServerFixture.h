#pragma once
#include "app/MainForm.h"
#include "net/EventLoop.h"
#include "net/Listener.h"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

/// A clock the test sets by hand.
struct TManualClock {
  TLocalTime FTime{2026, 12, 16, 14, 7, 9};
  TClock AsClock() {
    return [this] { return FTime; };
  }
};

/// A temporary working directory, entered for the test's duration and removed after.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
  std::filesystem::path FPrevious;
};

/// The real server object on 127.0.0.1, free ports, in a fresh working directory, driven
/// by the test's own thread: the io_context runs only while the test pumps it.
class TServerFixture {
public:
  explicit TServerFixture(std::function<void(TServerOptions&)> adjust = {});
  ~TServerFixture();

  /// Opens both listeners (what start-up would do, without the files and settings).
  void OpenListeners();
  /// Runs the server's event loop for the given time.
  void Pump(std::chrono::milliseconds duration = 5ms);
  /// Runs the loop until the condition holds or the time is up; returns the condition.
  bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s);
  /// Runs one event on the server's loop, as a socket event or a timer tick would.
  void RunEvent(const std::function<void()>& event) { FForm->Loop().RunEvent(event); }

  std::uint16_t LobbyPort() const { return FForm->ServerSocket().Port(); }
  std::uint16_t RelayPort() const { return FForm->DuelServerSocket().Port(); }
  TMainForm& Form() { return *FForm; }
  /// Errors that reached the operator, in order.
  std::vector<std::string> FErrors;

  TTempDir FDir;
  TManualClock FClock;
  boost::asio::io_context FIo;
  std::unique_ptr<TMainForm> FForm;
};

/// A blocking-free loopback client that pumps the fixture's loop while it waits.
class TTestClient {
public:
  TTestClient(TServerFixture& server, std::uint16_t port);
  /// Connects from the given local address (e.g. "127.0.0.2", so the server sees
  /// another peer address on loopback).
  TTestClient(TServerFixture& server, std::uint16_t port, const std::string& sourceAddress);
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
  /// The server's side of this connection (found when the client connected).
  TConnection* ServerSide() const { return FServerSide; }
  /// Registers a user on this connection directly, without a login message.
  void Register(std::string_view name, std::string_view status = " ", std::string_view wait = "WaitOK");

private:
  bool Receive();
  TServerFixture& FServer;
  int FFd = -1;
  std::string FBuffer;
  bool FEof = false;
  TConnection* FServerSide = nullptr;
};
