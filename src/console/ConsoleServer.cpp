#include "console/ConsoleServer.h"

#include "console/ConsoleSocket.h"
#include "console/HttpSession.h"
#include "net/Acceptor.h"
#include "net/EventLoop.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace asio = boost::asio;

TConsoleServer::TConsoleServer(TEventLoop& loop, TConsoleAuth& auth, TConsoleServerOptions options)
    : FLoop(loop), FAuth(auth), FOptions(options), FAcceptor(loop.Context()), FAcceptLoop(FAcceptor, FOptions.FAcceptRetry) {}

TConsoleServer::~TConsoleServer() {
  Close();
  FLife.reset();
}

void TConsoleServer::Open(std::uint16_t port) {
  if (Active())
    return;
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  OpenAcceptor(FAcceptor, endpoint, asio::socket_base::max_listen_connections, "console port");
  FPort = FAcceptor.local_endpoint(ec).port();
  FAcceptLoop.Start([this](asio::ip::tcp::socket socket) { Admit(std::move(socket)); });
}

void TConsoleServer::Close() {
  FAcceptLoop.Stop();
  boost::system::error_code ec;
  FAcceptor.close(ec);
  auto sessions = std::move(FHttpSessions);
  FHttpSessions.clear();
  FHttpPerAddress.clear();
  for (auto& [raw, entry] : sessions)
    if (auto session = entry.FSession.lock())
      session->Close();
  auto sockets = std::move(FSockets);
  FSockets.clear();
  for (auto& [raw, socket] : sockets)
    socket->Drop();
}

std::size_t TConsoleServer::SocketCount() const {
  return static_cast<std::size_t>(std::count_if(FSockets.begin(), FSockets.end(), [](const auto& entry) { return entry.second->Attached(); }));
}

void TConsoleServer::Broadcast(const TFrame& message, const TConsoleSocket* except) {
  // A send can cut a page off, which takes it out of the map: walk a copy.
  std::vector<std::shared_ptr<TConsoleSocket>> sockets;
  sockets.reserve(FSockets.size());
  for (auto& [raw, socket] : FSockets)
    if (socket->Attached() && socket.get() != except)
      sockets.push_back(socket);
  for (auto& socket : sockets)
    socket->Send(message);
}

void TConsoleServer::Admit(asio::ip::tcp::socket socket) {
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  // The acceptor is bound to 127.0.0.1, so every peer that is still there has an IPv4
  // address.
  bool admitted = !ec && peer.address().is_v4() && FHttpSessions.size() < kMaxHttpSessions;
  const TPeerAddress address = admitted ? TPeerAddress::FromIp(peer.address()) : TPeerAddress();
  if (admitted) {
    auto found = FHttpPerAddress.find(address);
    admitted = found == FHttpPerAddress.end() || found->second < FOptions.FMaxHttpPerAddress;
  }
  if (!admitted) {
    socket.close(ec);
    return;
  }
  auto session = std::make_shared<THttpSession>(*this, std::move(socket));
  FHttpSessions.emplace(session.get(), THttpEntry{session, address});
  ++FHttpPerAddress[address];
  session->Start();
}

void TConsoleServer::Attach(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> request) {
  auto socket = std::make_shared<TConsoleSocket>(*this, std::move(stream), FNextSerial++);
  FSockets.emplace(socket.get(), socket);
  socket->Accept(std::move(request));
}

void TConsoleServer::Attached(TConsoleSocket& socket) {
  if (SocketCount() > kMaxSockets) {
    auto oldest = std::min_element(FSockets.begin(), FSockets.end(), [](const auto& a, const auto& b) {
      return (a.second->Attached() ? a.second->Serial() : UINT64_MAX) < (b.second->Attached() ? b.second->Serial() : UINT64_MAX);
    });
    oldest->second->Close();
  }
  if (OnAttach)
    OnAttach(socket);
}

void TConsoleServer::Forget(TConsoleSocket& socket, bool wasAttached) {
  if (FSockets.erase(&socket) > 0 && wasAttached && OnDetach)
    OnDetach();
}

void TConsoleServer::ForgetHttp(THttpSession& session) {
  auto entry = FHttpSessions.find(&session);
  if (entry == FHttpSessions.end())
    return;
  auto count = FHttpPerAddress.find(entry->second.FAddress);
  if (count != FHttpPerAddress.end() && --count->second == 0)
    FHttpPerAddress.erase(count);
  FHttpSessions.erase(entry);
}
