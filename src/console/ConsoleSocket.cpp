#include "console/ConsoleSocket.h"

#include "console/ConsoleServer.h"
#include "net/LoopEvent.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <chrono>
#include <string>

namespace beast = boost::beast;
namespace websocket = beast::websocket;

TConsoleSocket::TConsoleSocket(TConsoleServer& server, THttpStream stream, std::uint64_t serial)
    : FServer(server), FServerLife(server.Life()), FStream(std::move(stream)), FSerial(serial) {
  boost::system::error_code ec;
  const auto peer = beast::get_lowest_layer(FStream).socket().remote_endpoint(ec);
  if (!ec)
    FPeer = peer.address().to_string();
}

template <class THandler>
auto TConsoleSocket::Handler(THandler handler) {
  return LoopEvent(FServer.Loop(), FServerLife, [self = shared_from_this(), handler = std::move(handler)](auto&&... args) mutable {
    if (self->FOpen)
      handler(*self, std::forward<decltype(args)>(args)...);
  });
}

void TConsoleSocket::Accept(beast::http::request<beast::http::string_body> request) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(30);
  // A page that answers nothing for this long (not even a ping) is gone.
  timeout.idle_timeout = std::chrono::seconds(60);
  timeout.keep_alive_pings = true;
  FStream.set_option(timeout);
  FStream.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::server, "lobbyd");
  }));
  FStream.read_message_max(kMaxMessageBytes);
  FStream.text(true);
  FStream.async_accept(request, Handler([](TConsoleSocket& self, beast::error_code ec) {
    if (ec) {
      self.Close();
      return;
    }
    self.FAccepted = true;
    // Reading first: an error in what follows must not stop the page being heard.
    self.Read();
    self.FServer.Attached(self);
  }));
}

void TConsoleSocket::Read() {
  FStream.async_read(FReadBuffer, Handler([](TConsoleSocket& self, beast::error_code ec, std::size_t) {
    if (ec) {
      self.Close();
      return;
    }
    const std::string text = beast::buffers_to_string(self.FReadBuffer.data());
    self.FReadBuffer.consume(self.FReadBuffer.size());
    const bool isText = self.FStream.got_text();
    // Reading on first: a command whose handler fails leaves the page heard all the same.
    self.Read();
    if (isText && self.FServer.OnMessage)
      self.FServer.OnMessage(self, text);
  }));
}

void TConsoleSocket::Send(const TFrame& message) {
  if (!Attached() || !message || message->empty())
    return;
  FQueuedBytes += message->size();
  if (FQueuedBytes > kMaxQueuedBytes) {
    Close();
    return;
  }
  FQueue.push_back(message);
  if (!FWriting)
    Write();
}

void TConsoleSocket::Write() {
  FWriting = true;
  // The handler holds the message: a close empties the queue while the write may still
  // be under way.
  TFrame message = FQueue.front();
  FStream.async_write(boost::asio::buffer(*message), Handler([message](TConsoleSocket& self, beast::error_code ec, std::size_t) {
    self.FWriting = false;
    if (ec) {
      self.Close();
      return;
    }
    self.FQueuedBytes -= self.FQueue.front()->size();
    self.FQueue.pop_front();
    if (!self.FQueue.empty())
      self.Write();
  }));
}

void TConsoleSocket::Close() {
  if (!FOpen)
    return;
  auto self = shared_from_this();
  bool wasAttached = Attached();
  Drop();
  FServer.Forget(*this, wasAttached);
}

void TConsoleSocket::Drop() {
  if (!FOpen)
    return;
  FOpen = false;
  FQueue.clear();
  FQueuedBytes = 0;
  beast::error_code ec;
  // An abortive close: what the kernel still holds for a page that stopped reading is
  // freed at once instead of waiting there for it.
  auto& socket = beast::get_lowest_layer(FStream).socket();
  socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}
