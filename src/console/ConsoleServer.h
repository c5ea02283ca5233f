#pragma once
#include "console/ConsoleRouter.h"
#include "http/HttpListener.h"
#include "http/HttpOptions.h"
#include "http/HttpService.h"
#include "net/Frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

class TConsoleAuth;
class TConsoleSocket;
class TEventLoop;

/// How long the console waits for its clients, how large their requests may be and how
/// many connections one address may hold (THttpOptions' defaults).
using TConsoleServerOptions = THttpOptions;

/// The console's listener: HTTP for the page and the login, and the WebSockets of the
/// pages that are open, on 127.0.0.1 only and on the server's one event loop. Every
/// handler that reaches the rest of the server runs as an event of that loop.
class TConsoleServer : private THttpService {
public:
  /// Attached pages beyond this many: the one attached longest ago is cut off.
  static constexpr std::size_t kMaxSockets = 8;

  TConsoleServer(TEventLoop& loop, TConsoleAuth& auth, TConsoleServerOptions options = {});
  ~TConsoleServer();
  TConsoleServer(const TConsoleServer&) = delete;
  TConsoleServer& operator=(const TConsoleServer&) = delete;

  /// Starts listening on 127.0.0.1:port (0 picks a free port). Throws
  /// std::runtime_error when the port cannot be had.
  void Open(std::uint16_t port);
  /// Stops listening and cuts every connection, without OnDetach. No accept started
  /// before it runs after it, also when the server is opened again.
  void Close();
  bool Active() const { return FHttp.Active(); }
  std::uint16_t Port() const { return FHttp.Port(); }
  /// Pages attached now (WebSockets past their handshake).
  std::size_t SocketCount() const;
  /// HTTP connections open now (not yet handed over to a page's WebSocket).
  std::size_t HttpCount() const { return FHttp.SessionCount(); }
  /// Accepts that failed since the server was made (a connection given up before it was
  /// taken not included).
  std::uint64_t AcceptFailures() const { return FHttp.AcceptFailures(); }

  /// Queues one text message to every attached page but the one excepted.
  void Broadcast(const TFrame& message, const TConsoleSocket* except = nullptr);

  /// A page attached: its WebSocket completed the handshake.
  std::function<void(TConsoleSocket&)> OnAttach;
  /// A text message from an attached page.
  std::function<void(TConsoleSocket&, std::string_view)> OnMessage;
  /// A page went (closed, failed or cut off).
  std::function<void()> OnDetach;
  /// A session of who was started from this address (the token's login).
  std::function<void(const std::string& who, const std::string& address)> OnLogin;
  /// A request under /api/: the answer goes to respond, at once or later.
  std::function<void(const TConsoleRequest&, std::function<void(TConsoleReply)> respond)> OnApiRequest;
  /// The login form with a name and a password: the answer comes once the password is
  /// checked, off the loop.
  std::function<void(const TConsoleRequest&, std::function<void(TConsoleReply)> respond)> OnPasswordLogin;

  TEventLoop& Loop() { return FLoop; }
  TConsoleAuth& Auth() { return FAuth; }
  const TConsoleServerOptions& Options() const { return FHttp.Options(); }
  /// Lives as long as the server; handlers that outlive it see it expired.
  std::weak_ptr<int> Life() const { return FLife; }

private:
  friend class TConsoleSocket;
  void Answer(const THttpRequest& request, const TPeerAddress& peer, TRespond respond) override;
  std::optional<THttpReply> Refusal(int status, std::string_view why) override;
  /// Hands an HTTP connection whose request asked for the WebSocket to a new socket.
  void TakeOver(THttpStream stream, THttpRequest request) override;
  void Attached(TConsoleSocket& socket);
  /// Called by a socket that closed; the caller keeps it alive until it returns.
  void Forget(TConsoleSocket& socket, bool wasAttached);

  TEventLoop& FLoop;
  TConsoleAuth& FAuth;
  std::uint64_t FNextSerial = 1;
  std::unordered_map<TConsoleSocket*, std::shared_ptr<TConsoleSocket>> FSockets;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
  /// Last: its sessions go first, while what they reach is still here.
  THttpListener FHttp;
};
