#include "net/Listener.h"

#include "net/EventLoop.h"

#include "net/Acceptor.h"

#include <stdexcept>

namespace asio = boost::asio;

TListener::TListener(TEventLoop& loop) : FLoop(loop), FAcceptor(loop.Context()), FRetryTimer(loop.Context()), FReadBuffer(kMaxReadPerEvent) {}

TListener::~TListener() {
  Close();
  FLife.reset();
}

void TListener::Open(const std::string& address, std::uint16_t port, int backlog) {
  if (Active())
    return;
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
  if (ec)
    throw std::runtime_error("Invalid listen address " + address);
  OpenAcceptor(FAcceptor, endpoint, backlog, "port");
  FPort = FAcceptor.local_endpoint(ec).port();
  Accept();
}

void TListener::Close() {
  boost::system::error_code ec;
  FAcceptor.close(ec);
  FRetryTimer.cancel();
  auto connections = std::move(FConnections);
  FConnections.clear();
  for (auto& [raw, connection] : connections) {
    connection->Drop();
    FLoop.KeepUntilEventEnd(connection);
  }
}

void TListener::Accept() {
  FAcceptor.async_accept([this, life = std::weak_ptr<int>(FLife)](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    if (life.expired() || !FAcceptor.is_open())
      return;
    if (!ec) {
      auto connection = std::make_shared<TConnection>(*this, FLoop, std::move(socket), FNextId++);
      FConnections.emplace(connection.get(), connection);
      FLoop.RunEvent([&] {
        if (OnAccept)
          OnAccept(*connection);
      });
      if (connection->Connected())
        connection->StartReading();
    }
    if (ec && ec != asio::error::connection_aborted) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      FRetryTimer.expires_after(std::chrono::milliseconds(100));
      FRetryTimer.async_wait([this, life](boost::system::error_code waitError) {
        if (!waitError && !life.expired() && FAcceptor.is_open())
          Accept();
      });
      return;
    }
    Accept();
  });
}

std::vector<TConnection*> TListener::Connections() const {
  std::vector<TConnection*> connections;
  connections.reserve(FConnections.size());
  for (auto& [raw, connection] : FConnections)
    connections.push_back(raw);
  return connections;
}

void TListener::Forget(TConnection& connection) { FConnections.erase(&connection); }
