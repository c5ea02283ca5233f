/*
 * Accepts TCP connections, lets OnAdmit refuse them, and keeps the admitted ones in FConnections
 * with a count per peer address. Admit adds to both maps, Forget takes one connection out of both,
 * and Close empties them at once. OnAdmit and OnAccept run as events of the loop.
 */
#include "net/Listener.h"

#include "net/EventLoop.h"

#include "net/Acceptor.h"

#include <arpa/inet.h>
#include <stdexcept>

namespace asio = boost::asio;

TListener::TListener(TEventLoop& loop)
    : FLoop(loop), FAcceptor(loop.Context()), FAcceptLoop(FAcceptor, std::chrono::milliseconds(100)), FReadBuffer(kMaxReadPerEvent) {}

TListener::~TListener() { Close(); }

void TListener::Open(const std::string& address, std::uint16_t port, int backlog) {
  if (Active())
    return;
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
  if (ec)
    throw std::runtime_error("Invalid listen address " + address);
  OpenAcceptor(FAcceptor, endpoint, backlog, "port");
  FPort = FAcceptor.local_endpoint(ec).port();
  FAcceptLoop.Start([this](asio::ip::tcp::socket socket) { Admit(std::move(socket)); });
}

void TListener::Close() {
  boost::system::error_code ec;
  FAcceptLoop.Stop();
  FAcceptor.close(ec);
  // Emptied before the loop, so that a Forget during a drop finds nothing and returns: the map
  // being walked stays unchanged, and these closes do not enter FClosesByCause.
  auto connections = std::move(FConnections);
  FConnections.clear();
  FPerAddress.clear();
  for (auto& [raw, connection] : connections) {
    connection->Drop();
    connection->EndSession();
    FLoop.KeepUntilEventEnd(connection);
  }
}

namespace {

TPeerAddress PeerOf(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec)
    return {};
  return TPeerAddress::FromIp(endpoint.address());
}

}  // namespace

void TListener::Admit(asio::ip::tcp::socket socket) {
  TPeerAddress peer = PeerOf(socket);
  bool admitted = !OnAdmit;
  // The newcomer is not counted yet: to allow 3 connections per address, OnAdmit must refuse once
  // ConnectionsFrom returns 3.
  if (OnAdmit)
    FLoop.RunEvent([&] { admitted = OnAdmit(peer); });
  if (!admitted) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  // This local pointer keeps the connection valid for the check after OnAccept, even if the
  // handler closed it and Forget took it out of the map.
  auto connection = std::make_shared<TConnection>(*this, FLoop, std::move(socket), peer, FNextId++);
  FConnections.emplace(connection.get(), connection);
  ++FPerAddress[peer];
  ++FAccepted;
  FLoop.RunEvent([&] {
    if (OnAccept)
      OnAccept(*connection);
  });
  if (connection->Connected())
    connection->StartReading();
}

std::size_t TListener::ConnectionsFrom(const TPeerAddress& address) const {
  auto found = FPerAddress.find(address);
  return found == FPerAddress.end() ? 0 : found->second;
}

std::vector<TConnection*> TListener::Connections() const {
  std::vector<TConnection*> connections;
  connections.reserve(FConnections.size());
  for (auto& [raw, connection] : FConnections)
    connections.push_back(raw);
  return connections;
}

void TListener::Forget(TConnection& connection) {
  // The erase gives up the listener's pointer while connection is still read below, so the caller
  // must hold one of its own. A second call for the same connection changes nothing.
  if (FConnections.erase(&connection) == 0)
    return;
  ++FClosesByCause[connection.CloseCause()];
  auto found = FPerAddress.find(connection.FPeer);
  // An address leaves with its last connection, so the map grows only with the peers that are
  // connected now.
  if (found != FPerAddress.end() && --found->second == 0)
    FPerAddress.erase(found);
}
