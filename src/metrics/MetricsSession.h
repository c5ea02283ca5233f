#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>

class TMetricsServer;

/// One connection to the metrics listener: reads one request, answers it and closes.
class TMetricsSession : public std::enable_shared_from_this<TMetricsSession> {
public:
  /// A header beyond this size ends the connection unanswered; a scraper's is a few
  /// hundred bytes.
  static constexpr std::size_t kMaxHeaderBytes = 4 * 1024;
  /// Nothing here takes a body; a small one is read so that the answer can still be 405.
  static constexpr std::size_t kMaxBodyBytes = 1024;

  TMetricsSession(TMetricsServer& server, boost::asio::ip::tcp::socket socket);
  /// Reads the request; the pending read keeps the session alive.
  void Start();
  /// Cuts the connection (the server is closing).
  void Close();

private:
  void OnRequest();
  /// Closes and leaves the server's list; the caller keeps the session alive.
  void End();
  /// Every completion handler of the session: it runs as an event of the loop, and not at
  /// all once the server is gone or the session has closed.
  template <class THandler>
  auto Handler(THandler handler);

  TMetricsServer& FServer;
  std::weak_ptr<int> FServerLife;
  boost::beast::tcp_stream FStream;
  boost::beast::flat_buffer FBuffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> FParser;
  boost::beast::http::response<boost::beast::http::string_body> FResponse;
  bool FClosed = false;
};
