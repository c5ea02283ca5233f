#pragma once
#include "console/ConsoleRouter.h"
#include "net/Acceptor.h"
#include "net/Frame.h"
#include "net/PeerAddress.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

class TConsoleAuth;
class TConsoleSocket;
class TEventLoop;
class THttpSession;

/// How long the console waits for its clients and how many of them one address may hold.
/// Tests shorten the times.
struct TConsoleServerOptions {
  /// HTTP connections from one address at once: one more takes the place of that
  /// address's connection that has waited longest (see FEvictAfter), so one local process
  /// cannot take every slot.
  std::size_t FMaxHttpPerAddress = 8;
  /// A connection is cut for a newcomer only once its current wait (its request, or its
  /// idleness between requests) has lasted this long: the operator's quick requests are
  /// never cut, a slow or idle one is. A newcomer that finds none is refused.
  std::chrono::milliseconds FEvictAfter{1000};
  /// A connection that sends no byte of its next request for this long is cut (a new one,
  /// and a kept-alive one between requests).
  std::chrono::milliseconds FIdleTime{5000};
  /// A request's header must be complete this long after its first byte, and its body
  /// this long after the header: a client that trickles either in (slowloris) holds its
  /// slot no longer.
  std::chrono::milliseconds FHeaderTime{5000};
  /// The whole request, from its first byte, and then the answer, each within this.
  std::chrono::milliseconds FRequestTime{30000};
  /// After a failed accept (out of descriptors and the like) the next one waits this long.
  std::chrono::milliseconds FAcceptRetry{100};
};

/// The console's listener: HTTP for the page and the login, and the WebSockets of the
/// pages that are open, on 127.0.0.1 only and on the server's one event loop. Every
/// handler that reaches the rest of the server runs as an event of that loop.
class TConsoleServer {
public:
  /// HTTP connections at once. When all are taken, a newcomer from an address that holds
  /// less than an equal share (this divided among the addresses holding any) takes the
  /// place of a connection of the address holding the most, so no address can starve
  /// another.
  static constexpr std::size_t kMaxHttpSessions = 32;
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
  bool Active() const { return FAcceptor.is_open(); }
  std::uint16_t Port() const { return FPort; }
  /// Pages attached now (WebSockets past their handshake).
  std::size_t SocketCount() const;
  /// HTTP connections open now (not yet handed over to a page's WebSocket).
  std::size_t HttpCount() const { return FHttpSessions.size(); }
  /// Accepts that failed since the server was made (a connection given up before it was
  /// taken not included).
  std::uint64_t AcceptFailures() const { return FAcceptLoop.Failures(); }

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
  const TConsoleServerOptions& Options() const { return FOptions; }
  /// Lives as long as the server; handlers that outlive it see it expired.
  std::weak_ptr<int> Life() const { return FLife; }

private:
  friend class THttpSession;
  friend class TConsoleSocket;
  /// Takes a new connection as an HTTP session, making room when the house or its
  /// address's share is full, or refuses it when no connection may give way.
  void Admit(boost::asio::ip::tcp::socket socket);
  /// Frees a slot for a newcomer from address; false when none may be had for it.
  bool MakeRoom(const TPeerAddress& address);
  /// Hands an HTTP connection whose request asked for the WebSocket to a new socket.
  void Attach(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> request);
  void Attached(TConsoleSocket& socket);
  /// Called by a socket that closed; the caller keeps it alive until it returns.
  void Forget(TConsoleSocket& socket, bool wasAttached);
  void ForgetHttp(THttpSession& session);

  struct THttpEntry {
    std::weak_ptr<THttpSession> FSession;
    TPeerAddress FAddress;
  };

  TEventLoop& FLoop;
  TConsoleAuth& FAuth;
  TConsoleServerOptions FOptions;
  boost::asio::ip::tcp::acceptor FAcceptor;
  TAcceptLoop FAcceptLoop;
  std::uint16_t FPort = 0;
  std::uint64_t FNextSerial = 1;
  std::unordered_map<TConsoleSocket*, std::shared_ptr<TConsoleSocket>> FSockets;
  std::unordered_map<THttpSession*, THttpEntry> FHttpSessions;
  /// Open HTTP sessions by peer address; an address with none has no entry.
  std::unordered_map<TPeerAddress, std::size_t> FHttpPerAddress;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
