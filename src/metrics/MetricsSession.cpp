/*
 * Serves one HTTP exchange on an accepted socket. Start reads the request under size limits and a
 * deadline, OnRequest has the server build the reply and writes it, and End shuts the connection
 * down and has the server forget the session. Close only cuts the socket; FClosed, which it sets,
 * turns later handlers and a second End into no-ops.
 */
#include "metrics/MetricsSession.h"

#include "metrics/MetricsServer.h"
#include "net/LoopEvent.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace beast = boost::beast;
namespace http = beast::http;

TMetricsSession::TMetricsSession(TMetricsServer& server, boost::asio::ip::tcp::socket socket)
    : FServer(server), FServerLife(server.Life()), FStream(std::move(socket)) {}

template <class THandler>
auto TMetricsSession::Handler(THandler handler) {
  return LoopEvent(FServer.Loop(), FServerLife, [self = shared_from_this(), handler = std::move(handler)](auto&&... args) mutable {
    if (!self->FClosed)
      handler(*self, std::forward<decltype(args)>(args)...);
  });
}

void TMetricsSession::Start() {
  FParser.emplace();
  FParser->header_limit(kMaxHeaderBytes);
  FParser->body_limit(kMaxBodyBytes);
  // One deadline for the whole request: a client that trickles its header byte by byte
  // is cut when it is up, however often it sends.
  FStream.expires_after(FServer.RequestTime());
  http::async_read(FStream, FBuffer, *FParser, Handler([](TMetricsSession& self, beast::error_code ec, std::size_t) {
    if (ec)
      self.End();
    else
      self.OnRequest();
  }));
}

void TMetricsSession::Close() {
  if (FClosed)
    return;
  // Set before the socket closes: the close makes a pending read or write complete with an error,
  // and its handler must find the session already closed.
  FClosed = true;
  boost::system::error_code ec;
  FStream.socket().close(ec);
}

void TMetricsSession::OnRequest() {
  const auto& request = FParser->get();
  const bool head = request.method() == http::verb::head;
  TMetricsReply reply = FServer.Answer(request.method_string(), request.target());
  FResponse = {};
  FResponse.version(11);
  FResponse.result(static_cast<unsigned>(reply.FStatus));
  FResponse.set(http::field::server, "lobbyd");
  FResponse.set(http::field::content_type, reply.FContentType);
  FResponse.set(http::field::cache_control, "no-store");
  if (reply.FStatus == 405)
    FResponse.set(http::field::allow, "GET, HEAD");
  FResponse.body() = std::move(reply.FBody);
  // Derives Content-Length from the body, so it has to run after the body is moved in and before
  // HEAD clears it: a 500-byte page announces 500 either way.
  FResponse.prepare_payload();
  // HEAD: the length of what GET would send, and no body.
  if (head)
    FResponse.body().clear();
  FResponse.keep_alive(false);
  FStream.expires_after(FServer.RequestTime());
  http::async_write(FStream, FResponse, Handler([](TMetricsSession& self, beast::error_code, std::size_t) { self.End(); }));
}

void TMetricsSession::End() {
  if (FClosed)
    return;
  boost::system::error_code ec;
  FStream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  Close();
  FServer.Forget(*this);
}
