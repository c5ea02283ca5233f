#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <utility>

// The byte stream under every HTTP session, and the two steps that differ by stream type.
// An encrypted listener changes THttpStream (to an SSL stream over beast::tcp_stream) and
// gives these hooks their overloads for it; nothing else in the sessions names the type.

/// The stream the listeners' sessions (and the console's WebSockets) run on.
using THttpStream = boost::beast::tcp_stream;

/// Runs before the first request is read. A plain stream has no handshake: done runs at once.
template <class THandler>
void AsyncHandshake(boost::beast::tcp_stream&, THandler&& done) {
  std::forward<THandler>(done)(boost::beast::error_code{});
}

/// Tells the peer that no more bytes come (after the last answer), without waiting.
inline void ShutdownSend(boost::beast::tcp_stream& stream) {
  boost::beast::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}
