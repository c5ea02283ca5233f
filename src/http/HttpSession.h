#pragma once
#include "http/HttpService.h"
#include "net/PeerAddress.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

class THttpListener;

/// What the listener needs of each of its sessions, whatever their stream: how long its
/// current wait has lasted and for whom, to choose one that gives way to a newcomer.
class THttpSessionBase {
public:
  /// Who the connection waits for now.
  enum class TWait {
    /// Its client: a request to come or to end.
    kClient,
    /// The server, making its answer (a ban waits for the deny list): never cut for another.
    kServer,
    /// Nobody: its answer is held back for its delay; the first to be cut for another.
    kHeld,
  };

  virtual ~THttpSessionBase() = default;
  /// Waits for the first request (after the stream's handshake), within the idle time.
  virtual void Start() = 0;
  /// Cuts the connection (the listener is closing).
  virtual void Close() = 0;
  /// Ends the connection and gives its slot back (a newcomer with a smaller share takes it).
  virtual void End() = 0;
  /// When the connection's current wait began: its accept, its request's first byte, or
  /// the end of its last answer.
  std::chrono::steady_clock::time_point Since() const { return FSince; }
  TWait Wait() const { return FWait; }

protected:
  std::chrono::steady_clock::time_point FSince = std::chrono::steady_clock::now();
  TWait FWait = TWait::kClient;
};

/// One HTTP connection of a listener, over a stream of type TStream: reads requests within
/// the listener's deadlines and size caps, hands each to the listener's service, writes
/// its answers, and hands the connection over when the service takes it.
template <class TStream>
class THttpSession : public THttpSessionBase, public std::enable_shared_from_this<THttpSession<TStream>> {
public:
  THttpSession(THttpListener& listener, TStream stream, const TPeerAddress& peer);
  void Start() override;
  void Close() override;
  void End() override;

private:
  /// Waits for the first byte of the next request (idle time), unless it is here already.
  void AwaitRequest();
  /// Reads the header (header time) and then the body (what is left of the request time).
  void ReadHeader();
  void ReadBody();
  void OnRequest();
  /// Makes the answer ready to write: the reply with Server and Content-Length.
  void Prepare(THttpReply& reply, bool head, bool keepAlive);
  /// Writes the answer, after its delay if it has one.
  void Reply(THttpReply reply, bool head, bool keepAlive);
  /// Writes the answer made ready by Reply.
  void Write(bool keepAlive);
  /// Refuses a request that is too large (its target, header or body) and ends the
  /// connection.
  void Refuse(int status, std::string_view why);
  /// A header over its bound: 414 when its target passes its own bound, else 431.
  void RefuseHeader();
  /// Reads and drops what the client still sends, for a short while, before the close: a
  /// close with unread bytes would reset the connection and lose the answer.
  void Drain();
  /// Every completion handler of the session: it runs as an event of the loop, and not at
  /// all once the listener is gone or the session has closed.
  template <class THandler>
  auto Handler(THandler handler);

  THttpListener& FListener;
  std::weak_ptr<int> FListenerLife;
  TStream FStream;
  TPeerAddress FPeer;
  boost::beast::flat_buffer FBuffer;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> FParser;
  boost::beast::http::response<boost::beast::http::string_body> FResponse;
  /// When the request under way must be in whole: its first byte plus the request time.
  std::chrono::steady_clock::time_point FRequestDeadline;
  /// Holds an answer back for its delay.
  boost::asio::steady_timer FHoldTimer;
  bool FClosed = false;
};
