#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using namespace std::chrono_literals;

/// An HTTP answer as it came over the wire.
struct THttpAnswer {
  /// 0 when nothing (or no status line) came before the server closed.
  int FStatus = 0;
  std::string FHead;
  std::string FBody;
  /// The value of the first header of that name (any case), or "".
  std::string Header(std::string_view name) const;
};

/// Splits the bytes of one answer into status, head and body.
THttpAnswer ParseHttpAnswer(std::string_view raw);

/// A loopback client with a non-blocking socket that runs the server's loop (pump)
/// while it waits, so server and client share the test's thread.
class THttpTestClient {
public:
  /// Connects from sourceAddress when one is given (another loopback address).
  THttpTestClient(std::function<void()> pump, std::uint16_t port, const std::string& sourceAddress = {});
  ~THttpTestClient();
  THttpTestClient(const THttpTestClient&) = delete;
  THttpTestClient& operator=(const THttpTestClient&) = delete;

  /// Waits for the connection to be made without running the server's loop: the
  /// connection then waits in the listener's backlog, not yet accepted.
  bool WaitConnected(std::chrono::milliseconds timeout = 2s);
  void Send(std::string_view bytes);
  /// Everything the server sends until it closes; fails the test if it has not closed
  /// within the time.
  std::string ReadToClose(std::chrono::milliseconds timeout = 3s);
  /// True once the server has closed the connection, within the time.
  bool ClosedByServer(std::chrono::milliseconds timeout = 3s);
  /// Sends the bytes one at a time, a gap apart, running the server's loop meanwhile;
  /// true when the server closed the connection before the last one.
  bool Trickle(std::string_view bytes, std::chrono::milliseconds gap);
  void Close();

private:
  /// Reads what has arrived; false when nothing had.
  bool Receive();

  std::function<void()> FPump;
  int FFd = -1;
  std::string FBuffer;
  bool FEof = false;
};
