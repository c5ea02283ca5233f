#pragma once
#include "console/ConsoleRouter.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

class TConsoleServer;

/// One HTTP connection to the console: reads requests, answers them as the router says,
/// and hands itself over to a WebSocket when one is asked for and allowed.
class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
  /// A request's header and body beyond these sizes are refused (431, 413), and so is a
  /// target beyond its own (414), all with the connection's end.
  static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr std::size_t kMaxTargetBytes = 8 * 1024;
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

  THttpSession(TConsoleServer& server, boost::asio::ip::tcp::socket socket);
  /// Waits for the first request, within the server's idle time.
  void Start();
  /// Cuts the connection (the server is closing).
  void Close();
  /// Ends the connection and gives its slot back (a newcomer with a smaller share takes it).
  void End();
  /// When the connection's current wait for its client began: its accept, its request's
  /// first byte, or the end of its last answer.
  std::chrono::steady_clock::time_point Since() const { return FSince; }
  /// Who the connection waits for now.
  enum class TWait {
    /// Its client: a request to come or to end.
    kClient,
    /// The server, making its answer (a ban waits for the deny list): never cut for another.
    kServer,
    /// Nobody: its answer to a wrong token is held back; the first to be cut for another.
    kHeld,
  };
  TWait Wait() const { return FWait; }

private:
  /// Waits for the first byte of the next request (idle time), unless it is here already.
  void AwaitRequest();
  /// Reads the header (header time) and then the body (what is left of the request time).
  void ReadHeader();
  void ReadBody();
  void OnRequest();
  void Reply(const TConsoleReply& reply, bool head, bool keepAlive);
  /// Writes the answer made ready by Reply.
  void Write(bool keepAlive);
  /// Answers a request that is too large (its target, header or body) and ends the
  /// connection.
  void Refuse(int status, std::string_view text);
  /// A header over its bound: 414 when its target passes its own bound, else 431.
  void RefuseHeader();
  /// Reads and drops what the client still sends, for a short while, before the close: a
  /// close with unread bytes would reset the connection and lose the answer.
  void Drain();
  /// Every completion handler of the session: it runs as an event of the loop, and not at
  /// all once the server is gone or the session has closed.
  template <class THandler>
  auto Handler(THandler handler);

  TConsoleServer& FServer;
  std::weak_ptr<int> FServerLife;
  boost::beast::tcp_stream FStream;
  /// The peer's address (dotted IPv4), for the audit trail.
  std::string FPeer;
  boost::beast::flat_buffer FBuffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> FParser;
  boost::beast::http::response<boost::beast::http::string_body> FResponse;
  /// When the request under way must be in whole: its first byte plus the request time.
  std::chrono::steady_clock::time_point FRequestDeadline;
  std::chrono::steady_clock::time_point FSince = std::chrono::steady_clock::now();
  /// Holds an answer back for its delay.
  boost::asio::steady_timer FHoldTimer;
  bool FClosed = false;
  TWait FWait = TWait::kClient;
};
