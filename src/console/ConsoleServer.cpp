#include "console/ConsoleServer.h"

#include "console/ConsoleRequest.h"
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
  if (ec || !peer.address().is_v4() || !MakeRoom(TPeerAddress::FromIp(peer.address()))) {
    socket.close(ec);
    return;
  }
  const TPeerAddress address = TPeerAddress::FromIp(peer.address());
  auto session = std::make_shared<THttpSession>(*this, std::move(socket));
  FHttpSessions.emplace(session.get(), THttpEntry{session, address});
  ++FHttpPerAddress[address];
  session->Start();
}

bool TConsoleServer::MakeRoom(const TPeerAddress& address) {
  auto heldBy = [this](const TPeerAddress& who) {
    auto found = FHttpPerAddress.find(who);
    return found == FHttpPerAddress.end() ? std::size_t{0} : found->second;
  };
  const std::size_t held = heldBy(address);
  const bool addressFull = held >= FOptions.FMaxHttpPerAddress;
  if (!addressFull && FHttpSessions.size() < kMaxHttpSessions)
    return true;
  // Who gives way: the address itself when it is at its own bound; else, for a newcomer
  // below an equal share, the address holding the most, when that holds more than one.
  TPeerAddress loser = address;
  if (!addressFull) {
    const std::size_t holders = FHttpPerAddress.size() + (held == 0 ? 1 : 0);
    auto most = std::max_element(FHttpPerAddress.begin(), FHttpPerAddress.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (held >= kMaxHttpSessions / holders || most == FHttpPerAddress.end() || most->second <= held + 1)
      return false;
    loser = most->first;
  }
  // Its connection whose answer to a wrong token is held back, else the one that has waited
  // longest for its client, once that wait is long enough; never one the server answers.
  using TWait = THttpSession::TWait;
  const auto now = std::chrono::steady_clock::now();
  std::shared_ptr<THttpSession> victim;
  auto better = [&](const THttpSession& a, const THttpSession& b) {
    if ((a.Wait() == TWait::kHeld) != (b.Wait() == TWait::kHeld))
      return a.Wait() == TWait::kHeld;
    return a.Since() < b.Since();
  };
  for (auto& [raw, entry] : FHttpSessions) {
    auto session = entry.FSession.lock();
    if (!session || entry.FAddress != loser || session->Wait() == TWait::kServer)
      continue;
    if (session->Wait() == TWait::kClient && now - session->Since() < FOptions.FEvictAfter)
      continue;
    if (!victim || better(*session, *victim))
      victim = session;
  }
  if (!victim)
    return false;
  victim->End();
  return true;
}

void TConsoleServer::Attach(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> request) {
  auto socket = std::make_shared<TConsoleSocket>(*this, std::move(stream), FNextSerial++);
  socket->SetSessionId(std::string(CookieValue(request[boost::beast::http::field::cookie], kSessionCookie)));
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
