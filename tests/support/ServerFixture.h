#pragma once
#include "app/MainForm.h"
#include "support/MainFormProbe.h"
#include "support/TestClient.h"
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
class TServerFixture : public TTestServer {
public:
  explicit TServerFixture(std::function<void(TServerOptions&)> adjust = {});
  ~TServerFixture();

  /// Opens both listeners (what start-up would do, without the files and settings), with
  /// StatusCoalesceMs at 0 and StatusBytesPerSecond at its highest: every login's status
  /// list goes to everyone at once.
  void OpenListeners();
  void Pump(std::chrono::milliseconds duration = 5ms) override;
  std::vector<TConnection*> AllConnections() const override;
  /// Registers a user on the client's connection directly, without a login message.
  void Register(TTestClient& client, std::string_view name, std::string_view status = " ", std::string_view wait = "WaitOK");
  /// Runs one event on the server's loop, as a socket event or a timer tick would.
  void RunEvent(const std::function<void()>& event) { FForm->Loop().RunEvent(event); }

  std::uint16_t LobbyPort() const { return FForm->ServerSocket().Port(); }
  std::uint16_t RelayPort() const { return FForm->DuelServerSocket().Port(); }
  TMainForm& Form() { return *FForm; }
  /// Inside the server object (see support/MainFormProbe.h).
  TMainFormProbe Probe() { return TMainFormProbe(*FForm); }
  /// Errors that reached the operator, in order.
  std::vector<std::string> FErrors;

  TTempDir FDir;
  TManualClock FClock;
  boost::asio::io_context FIo;
  std::unique_ptr<TMainForm> FForm;
};
