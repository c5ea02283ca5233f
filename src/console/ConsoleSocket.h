#pragma once
#include "http/HttpStream.h"
#include "net/Frame.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class TConsoleServer;

/// The WebSocket of one open console page. Owned by the server; its handlers keep it
/// alive while they run. One write in flight, the rest queued up to a bound: a page
/// that does not keep up is cut off, never buffered for without end.
class TConsoleSocket : public std::enable_shared_from_this<TConsoleSocket> {
public:
  /// Output queued beyond this many bytes cuts the page off. A full snapshot of a busy
  /// lobby (history and ten thousand users) is well under a megabyte.
  static constexpr std::size_t kMaxQueuedBytes = 4u << 20;
  /// A message from the page beyond this size ends the connection.
  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

  TConsoleSocket(TConsoleServer& server, THttpStream stream, std::uint64_t serial);

  /// Completes the handshake for the request that asked for it.
  void Accept(boost::beast::http::request<boost::beast::http::string_body> request);
  /// Queues one text message. Over the bound the page is cut off (closed at once).
  void Send(const TFrame& message);
  /// Closes and leaves the server; once only.
  void Close();
  /// Closes without telling the server (the server itself is closing).
  void Drop();

  /// Past the handshake and not closed.
  bool Attached() const { return FAccepted && FOpen; }
  std::uint64_t Serial() const { return FSerial; }
  /// The page's peer address (dotted IPv4), for the audit trail.
  const std::string& PeerAddress() const { return FPeer; }
  /// The id of the console session that opened the page: what it may do is looked up
  /// again at each command, so an ended session or a removed account commands nothing.
  const std::string& SessionId() const { return FSessionId; }
  void SetSessionId(std::string id) { FSessionId = std::move(id); }
  std::size_t QueuedBytes() const { return FQueuedBytes; }

private:
  void Read();
  void Write();
  /// Every completion handler of the socket: it runs as an event of the loop, and not at
  /// all once the server is gone or the socket has closed.
  template <class THandler>
  auto Handler(THandler handler);

  TConsoleServer& FServer;
  std::weak_ptr<int> FServerLife;
  boost::beast::websocket::stream<THttpStream> FStream;
  std::uint64_t FSerial;
  std::string FPeer;
  std::string FSessionId;
  boost::beast::flat_buffer FReadBuffer;
  std::deque<TFrame> FQueue;
  std::size_t FQueuedBytes = 0;
  bool FWriting = false;
  bool FAccepted = false;
  bool FOpen = true;
};
