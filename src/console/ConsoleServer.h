#pragma once
#include "net/Frame.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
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

/// The console's listener: HTTP for the page and the login, and the WebSockets of the
/// pages that are open, on 127.0.0.1 only and on the server's one event loop. Every
/// handler that reaches the rest of the server runs as an event of that loop.
class TConsoleServer {
public:
  /// HTTP connections beyond this many are refused at once.
  static constexpr std::size_t kMaxHttpSessions = 32;
  /// Attached pages beyond this many: the one attached longest ago is cut off.
  static constexpr std::size_t kMaxSockets = 8;

  TConsoleServer(TEventLoop& loop, TConsoleAuth& auth);
  ~TConsoleServer();
  TConsoleServer(const TConsoleServer&) = delete;
  TConsoleServer& operator=(const TConsoleServer&) = delete;

  /// Starts listening on 127.0.0.1:port (0 picks a free port). Throws
  /// std::runtime_error when the port cannot be had.
  void Open(std::uint16_t port);
  /// Stops listening and cuts every connection, without OnDetach.
  void Close();
  bool Active() const { return FAcceptor.is_open(); }
  std::uint16_t Port() const { return FPort; }
  /// Pages attached now (WebSockets past their handshake).
  std::size_t SocketCount() const;

  /// Queues one text message to every attached page but the one excepted.
  void Broadcast(const TFrame& message, const TConsoleSocket* except = nullptr);

  /// A page attached: its WebSocket completed the handshake.
  std::function<void(TConsoleSocket&)> OnAttach;
  /// A text message from an attached page.
  std::function<void(TConsoleSocket&, std::string_view)> OnMessage;
  /// A page went (closed, failed or cut off).
  std::function<void()> OnDetach;

  TEventLoop& Loop() { return FLoop; }
  TConsoleAuth& Auth() { return FAuth; }
  /// Lives as long as the server; handlers that outlive it see it expired.
  std::weak_ptr<int> Life() const { return FLife; }

private:
  friend class THttpSession;
  friend class TConsoleSocket;
  void Accept();
  /// Hands an HTTP connection whose request asked for the WebSocket to a new socket.
  void Attach(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> request);
  void Attached(TConsoleSocket& socket);
  /// Called by a socket that closed; the caller keeps it alive until it returns.
  void Forget(TConsoleSocket& socket, bool wasAttached);
  void ForgetHttp(THttpSession& session);

  TEventLoop& FLoop;
  TConsoleAuth& FAuth;
  boost::asio::ip::tcp::acceptor FAcceptor;
  std::uint16_t FPort = 0;
  std::uint64_t FNextSerial = 1;
  std::unordered_map<TConsoleSocket*, std::shared_ptr<TConsoleSocket>> FSockets;
  std::unordered_map<THttpSession*, std::weak_ptr<THttpSession>> FHttpSessions;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
