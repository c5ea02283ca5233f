#include "console/HttpSession.h"

#include "console/ApiRouter.h"
#include "console/ConsoleRequest.h"
#include "console/ConsoleServer.h"
#include "net/LoopEvent.h"

#include <algorithm>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

/// What one read takes at most while a connection waits for its next request.
constexpr std::size_t kFirstReadBytes = 4096;

/// Only the page's own files, and only from its own origin.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace

THttpSession::THttpSession(TConsoleServer& server, boost::asio::ip::tcp::socket socket)
    : FServer(server), FServerLife(server.Life()), FStream(std::move(socket)), FHoldTimer(FStream.get_executor()) {
  boost::system::error_code ec;
  const auto peer = FStream.socket().remote_endpoint(ec);
  if (!ec)
    FPeer = peer.address().to_string();
}

template <class THandler>
auto THttpSession::Handler(THandler handler) {
  return LoopEvent(FServer.Loop(), FServerLife, [self = shared_from_this(), handler = std::move(handler)](auto&&... args) mutable {
    if (!self->FClosed)
      handler(*self, std::forward<decltype(args)>(args)...);
  });
}

void THttpSession::Start() { AwaitRequest(); }

void THttpSession::Close() {
  if (FClosed)
    return;
  FClosed = true;
  FHoldTimer.cancel();
  boost::system::error_code ec;
  FStream.socket().close(ec);
}

void THttpSession::AwaitRequest() {
  FParser.emplace();
  FParser->header_limit(kMaxHeaderBytes);
  FParser->body_limit(kMaxBodyBytes);
  FSince = std::chrono::steady_clock::now();
  // A client may send its next request before the answer to the last one.
  if (FBuffer.size() > 0) {
    ReadHeader();
    return;
  }
  FStream.expires_after(FServer.Options().FIdleTime);
  FStream.async_read_some(FBuffer.prepare(kFirstReadBytes), Handler([](THttpSession& self, beast::error_code ec, std::size_t bytes) {
    if (ec) {
      self.End();
      return;
    }
    self.FBuffer.commit(bytes);
    self.ReadHeader();
  }));
}

void THttpSession::ReadHeader() {
  const TConsoleServerOptions& options = FServer.Options();
  auto now = std::chrono::steady_clock::now();
  FSince = now;
  FRequestDeadline = now + options.FRequestTime;
  // One deadline for the whole header, not one per read: a header trickled in a byte at
  // a time is cut all the same.
  FStream.expires_at(std::min(now + options.FHeaderTime, FRequestDeadline));
  http::async_read_header(FStream, FBuffer, *FParser, Handler([](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit)
      self.Refuse(413, "the body is over 64 KiB");
    else if (ec == http::error::header_limit)
      self.RefuseHeader();
    else if (ec)
      self.End();
    else
      self.ReadBody();
  }));
}

void THttpSession::ReadBody() {
  // The body has the header's time again: one trickled in holds its slot no longer.
  FStream.expires_at(std::min(std::chrono::steady_clock::now() + FServer.Options().FHeaderTime, FRequestDeadline));
  http::async_read(FStream, FBuffer, *FParser, Handler([](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit)
      self.Refuse(413, "the body is over 64 KiB");
    else if (ec)
      self.End();
    else
      self.OnRequest();
  }));
}

void THttpSession::OnRequest() {
  FWait = TWait::kServer;
  const auto& request = FParser->get();
  if (request.target().size() > kMaxTargetBytes) {
    Refuse(414, "the request's target is over 8 KiB");
    return;
  }
  TConsoleRequest facts;
  facts.FMethod = request.method_string();
  facts.FTarget = request.target();
  facts.FHost = request[http::field::host];
  facts.FCookie = request[http::field::cookie];
  facts.FOrigin = request[http::field::origin];
  facts.FAuthorization = request[http::field::authorization];
  facts.FBody = request.body();
  facts.FUpgrade = beast::websocket::is_upgrade(request);
  facts.FPeer = FPeer;
  const bool api = !facts.FUpgrade && IsApiPath(TargetPath(facts.FTarget)) && FServer.OnApiRequest;
  const bool passwordLogin = !facts.FUpgrade && IsPasswordLogin(facts) && FServer.OnPasswordLogin;
  if (api || passwordLogin) {
    const bool head = request.method() == http::verb::head;
    const bool keepAlive = request.keep_alive();
    // The answer may come in a later event (a change of the deny list, a password checked
    // off the loop): the session waits for it, reading nothing meanwhile.
    (api ? FServer.OnApiRequest : FServer.OnPasswordLogin)(facts, [self = shared_from_this(), life = FServerLife, head, keepAlive](TConsoleReply reply) {
      if (life.expired() || self->FClosed)
        return;
      self->Reply(reply, head, keepAlive && reply.FStatus < 400);
    });
    return;
  }
  TConsoleReply reply = RouteConsoleRequest(facts, FServer.Auth(), FServer.Port());
  if (reply.FLoggedIn && FServer.OnLogin)
    FServer.OnLogin(reply.FLoggedInAs, FPeer);
  if (reply.FAcceptSocket) {
    FStream.expires_never();
    FClosed = true;
    FServer.ForgetHttp(*this);
    FServer.Attach(std::move(FStream), FParser->release());
    return;
  }
  // A refused upgrade or a failed request ends the connection after the answer.
  bool keepAlive = request.keep_alive() && !facts.FUpgrade && reply.FStatus < 400;
  Reply(reply, request.method() == http::verb::head, keepAlive);
}

void THttpSession::Reply(const TConsoleReply& reply, bool head, bool keepAlive) {
  FResponse = {};
  FResponse.version(11);
  FResponse.result(static_cast<unsigned>(reply.FStatus));
  FResponse.set(http::field::server, "lobbyd");
  FResponse.set(http::field::content_type, reply.FContentType);
  FResponse.set("Content-Security-Policy", kContentSecurityPolicy);
  FResponse.set("X-Content-Type-Options", "nosniff");
  // No address leaves for another site; the console's own form still names its origin
  // (under "no-referrer" a browser sends "Origin: null" with a form's POST).
  FResponse.set("Referrer-Policy", "same-origin");
  FResponse.set(http::field::cache_control, "no-store");
  FResponse.set("Cross-Origin-Resource-Policy", "same-origin");
  FResponse.set(http::field::x_frame_options, "DENY");
  if (!reply.FSetCookie.empty())
    FResponse.set(http::field::set_cookie, reply.FSetCookie);
  if (!reply.FLocation.empty())
    FResponse.set(http::field::location, reply.FLocation);
  for (const auto& [name, value] : reply.FHeaders)
    FResponse.set(name, value);
  FResponse.body() = reply.FBody;
  FResponse.prepare_payload();
  if (head)
    FResponse.body().clear();
  FResponse.keep_alive(keepAlive);
  if (reply.FDelay > std::chrono::milliseconds::zero()) {
    FWait = TWait::kHeld;
    FHoldTimer.expires_after(reply.FDelay);
    FHoldTimer.async_wait(Handler([keepAlive](THttpSession& self, beast::error_code ec) {
      if (ec)
        self.End();
      else
        self.Write(keepAlive);
    }));
    return;
  }
  Write(keepAlive);
}

void THttpSession::Write(bool keepAlive) {
  FWait = TWait::kClient;
  FStream.expires_after(FServer.Options().FRequestTime);
  http::async_write(FStream, FResponse, Handler([keepAlive](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec || !keepAlive)
      self.End();
    else
      self.AwaitRequest();
  }));
}

void THttpSession::RefuseHeader() {
  // The parser has the target once the request line is whole; without it, that line
  // alone passed the bound.
  const std::string_view target = FParser->get().target();
  if (target.empty() || target.size() > kMaxTargetBytes)
    Refuse(414, "the request's target is over 8 KiB");
  else
    Refuse(431, "the request's header is over 16 KiB");
}

void THttpSession::Refuse(int status, std::string_view text) {
  FWait = TWait::kClient;
  FResponse = {};
  TConsoleReply reply = ApiError(status, text);
  FResponse.version(11);
  FResponse.result(static_cast<unsigned>(status));
  FResponse.set(http::field::server, "lobbyd");
  FResponse.set(http::field::content_type, reply.FContentType);
  FResponse.set(http::field::cache_control, "no-store");
  FResponse.body() = reply.FBody;
  FResponse.prepare_payload();
  FResponse.keep_alive(false);
  FStream.expires_after(FServer.Options().FRequestTime);
  http::async_write(FStream, FResponse, Handler([](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec) {
      self.End();
      return;
    }
    boost::system::error_code ignored;
    self.FStream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    self.FStream.expires_after(std::chrono::seconds(1));
    self.Drain();
  }));
}

void THttpSession::Drain() {
  FBuffer.clear();
  FStream.async_read_some(FBuffer.prepare(kFirstReadBytes), Handler([](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec)
      self.End();
    else
      self.Drain();
  }));
}

void THttpSession::End() {
  if (FClosed)
    return;
  boost::system::error_code ec;
  FStream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  Close();
  FServer.ForgetHttp(*this);
}
