/*
 * Runs one HTTP connection as a chain of asynchronous steps. Start leads to AwaitRequest,
 * ReadHeader, ReadBody and OnRequest; the service's answer then goes through Reply and Write, and
 * back to AwaitRequest or on to End. An oversized request leaves the chain for Refuse and Drain.
 * The pending handler, or the respond callback while the service works, owns the session, so a
 * step that starts nothing new lets it go. FWait and FSince, kept up along the way, tell the
 * listener which connection may give way.
 */
#include "http/HttpSession.h"

#include "http/HttpListener.h"
#include "net/LoopEvent.h"

#include <algorithm>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <string>

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

/// What one read takes at most while a connection waits for its next request.
constexpr std::size_t kFirstReadBytes = 4096;
/// How long a refused client may go on sending before its connection is closed.
constexpr std::chrono::seconds kDrainTime{1};

/// "the body is over 64 KiB": a refusal's reason, with its bound.
std::string OverBound(std::string_view what, std::size_t bytes) {
  std::string text = "the ";
  text.append(what).append(" is over ").append(std::to_string(bytes / 1024)).append(" KiB");
  return text;
}

}  // namespace

template <class TStream>
THttpSession<TStream>::THttpSession(THttpListener& listener, TStream stream, const TPeerAddress& peer)
    : FListener(listener),
      FListenerLife(listener.Life()),
      FStream(std::move(stream)),
      FPeer(peer),
      FHoldTimer(FStream.get_executor()) {}

template <class TStream>
template <class THandler>
auto THttpSession<TStream>::Handler(THandler handler) {
  // The captured shared_ptr keeps the session alive while an operation is pending, as the listener
  // holds it only weakly. Completions that arrive after Close, such as aborted reads, stop at
  // FClosed.
  return LoopEvent(FListener.Loop(), FListenerLife, [self = this->shared_from_this(), handler = std::move(handler)](auto&&... args) mutable {
    if (!self->FClosed)
      handler(*self, std::forward<decltype(args)>(args)...);
  });
}

template <class TStream>
void THttpSession<TStream>::Start() {
  // The handshake counts as the wait for the first request.
  beast::get_lowest_layer(FStream).expires_after(FListener.Options().FIdleTime);
  AsyncHandshake(FStream, Handler([](THttpSession& self, beast::error_code ec) {
    if (ec)
      self.End();
    else
      self.AwaitRequest();
  }));
}

template <class TStream>
void THttpSession<TStream>::Close() {
  if (FClosed)
    return;
  FClosed = true;
  FHoldTimer.cancel();
  beast::error_code ignored;
  beast::get_lowest_layer(FStream).socket().close(ignored);
}

template <class TStream>
void THttpSession<TStream>::End() {
  if (FClosed)
    return;
  ShutdownSend(FStream);
  Close();
  FListener.Forget(*this);
}

template <class TStream>
void THttpSession<TStream>::AwaitRequest() {
  const THttpOptions& options = FListener.Options();
  // A parser serves one message, so each request gets a new one; FBuffer stays, as it may hold the
  // start of the next request.
  FParser.emplace();
  FParser->header_limit(static_cast<std::uint32_t>(options.FMaxHeaderBytes));
  FParser->body_limit(options.FMaxBodyBytes);
  FSince = std::chrono::steady_clock::now();
  // A client may send its next request before the answer to the last one.
  if (FBuffer.size() > 0) {
    ReadHeader();
    return;
  }
  beast::get_lowest_layer(FStream).expires_after(options.FIdleTime);
  // Reading the first bytes apart from the header lets the idle time end, and the header time
  // begin, when they arrive.
  FStream.async_read_some(FBuffer.prepare(kFirstReadBytes), Handler([](THttpSession& self, beast::error_code ec, std::size_t bytes) {
    if (ec) {
      self.End();
      return;
    }
    self.FBuffer.commit(bytes);
    self.ReadHeader();
  }));
}

template <class TStream>
void THttpSession<TStream>::ReadHeader() {
  const THttpOptions& options = FListener.Options();
  auto now = std::chrono::steady_clock::now();
  FSince = now;
  // With the default times, a first byte at 0 s gives the header until 5 s; a header complete at 4
  // s gives the body until 9 s, and neither read may run past 30 s.
  FRequestDeadline = now + options.FRequestTime;
  // One deadline for the whole header, not one per read: a header trickled in a byte at
  // a time is cut all the same.
  beast::get_lowest_layer(FStream).expires_at(std::min(now + options.FHeaderTime, FRequestDeadline));
  http::async_read_header(FStream, FBuffer, *FParser, Handler([](THttpSession& self, beast::error_code ec, std::size_t) {
    // A Content-Length over the bound fails here, before the body is read; a chunked body, which
    // declares no length, fails in ReadBody.
    if (ec == http::error::body_limit)
      self.Refuse(413, OverBound("body", self.FListener.Options().FMaxBodyBytes));
    else if (ec == http::error::header_limit)
      self.RefuseHeader();
    else if (ec)
      self.End();
    else
      self.ReadBody();
  }));
}

template <class TStream>
void THttpSession<TStream>::ReadBody() {
  // The body has the header's time again: one trickled in holds its slot no longer.
  beast::get_lowest_layer(FStream).expires_at(std::min(std::chrono::steady_clock::now() + FListener.Options().FHeaderTime, FRequestDeadline));
  http::async_read(FStream, FBuffer, *FParser, Handler([](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit)
      self.Refuse(413, OverBound("body", self.FListener.Options().FMaxBodyBytes));
    else if (ec)
      self.End();
    else
      self.OnRequest();
  }));
}

template <class TStream>
void THttpSession<TStream>::OnRequest() {
  FWait = TWait::kServer;
  const THttpRequest& request = FParser->get();
  if (request.target().size() > FListener.Options().FMaxTargetBytes) {
    Refuse(414, OverBound("request's target", FListener.Options().FMaxTargetBytes));
    return;
  }
  const bool head = request.method() == http::verb::head;
  const bool keepAlive = request.keep_alive();
  // The service may answer much later: the callback holds the session alive, and tests the
  // listener's life before anything goes through the FListener reference.
  FListener.Service().Answer(request, FPeer, [self = this->shared_from_this(), life = FListenerLife, head, keepAlive](THttpReply reply) {
    if (life.expired() || self->FClosed)
      return;
    if (reply.FTakeOver) {
      beast::get_lowest_layer(self->FStream).expires_never();
      // Marked closed with its socket still open: Close and End then leave the stream to its new
      // owner, and Forget frees the slot before the hand-over.
      self->FClosed = true;
      self->FListener.Forget(*self);
      self->FListener.Service().TakeOver(std::move(self->FStream), self->FParser->release());
      return;
    }
    // A failed request ends the connection after its answer.
    const bool keep = keepAlive && !reply.FClose && reply.FStatus < 400;
    self->Reply(std::move(reply), head, keep);
  });
}

template <class TStream>
void THttpSession<TStream>::Prepare(THttpReply& reply, bool head, bool keepAlive) {
  FResponse = {};
  FResponse.version(11);
  FResponse.result(static_cast<unsigned>(reply.FStatus));
  FResponse.set(http::field::server, "lobbyd");
  FResponse.set(http::field::content_type, reply.FContentType);
  for (const auto& [name, value] : reply.FHeaders)
    FResponse.set(name, value);
  FResponse.body() = std::move(reply.FBody);
  FResponse.prepare_payload();
  // HEAD: the length of what GET would send, and no body.
  if (head)
    FResponse.body().clear();
  FResponse.keep_alive(keepAlive);
}

template <class TStream>
void THttpSession<TStream>::Reply(THttpReply reply, bool head, bool keepAlive) {
  Prepare(reply, head, keepAlive);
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

template <class TStream>
void THttpSession<TStream>::Write(bool keepAlive) {
  // FSince still dates from the request's first byte, so an answer that took 3 s to make is at
  // once past the default FEvictAfter of 1 s.
  FWait = TWait::kClient;
  beast::get_lowest_layer(FStream).expires_after(FListener.Options().FRequestTime);
  http::async_write(FStream, FResponse, Handler([keepAlive](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec || !keepAlive)
      self.End();
    else
      self.AwaitRequest();
  }));
}

template <class TStream>
void THttpSession<TStream>::RefuseHeader() {
  const std::size_t maxTarget = FListener.Options().FMaxTargetBytes;
  // The parser has the target once the request line is whole; without it, that line
  // alone passed the bound.
  const std::string_view target = FParser->get().target();
  // A 9 KiB target in a header over 16 KiB gets 414; a 100-byte one gets 431.
  if (target.empty() || target.size() > maxTarget)
    Refuse(414, OverBound("request's target", maxTarget));
  else
    Refuse(431, OverBound("request's header", FListener.Options().FMaxHeaderBytes));
}

template <class TStream>
void THttpSession<TStream>::Refuse(int status, std::string_view why) {
  // OnRequest has set kServer before a 414; from here the wait is the client's again.
  FWait = TWait::kClient;
  std::optional<THttpReply> reply = FListener.Service().Refusal(status, why);
  if (!reply) {
    End();
    return;
  }
  reply->FStatus = status;
  // Not kept alive: the rest of the refused request may be unread, and would be taken for the next
  // one.
  Prepare(*reply, false, false);
  beast::get_lowest_layer(FStream).expires_after(FListener.Options().FRequestTime);
  http::async_write(FStream, FResponse, Handler([](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec) {
      self.End();
      return;
    }
    ShutdownSend(self.FStream);
    // Set once for the whole drain; Drain does not renew it, so a client that keeps sending is
    // still cut.
    beast::get_lowest_layer(self.FStream).expires_after(kDrainTime);
    self.Drain();
  }));
}

template <class TStream>
void THttpSession<TStream>::Drain() {
  // The bytes read are not committed, so the buffer does not grow; the loop ends at the client's
  // close, an error or the deadline.
  FBuffer.clear();
  FStream.async_read_some(FBuffer.prepare(kFirstReadBytes), Handler([](THttpSession& self, beast::error_code ec, std::size_t) {
    if (ec)
      self.End();
    else
      self.Drain();
  }));
}

// The member templates are defined in this source file, so another stream type needs its own
// instantiation here.
template class THttpSession<THttpStream>;
