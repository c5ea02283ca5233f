#include "console/ConsoleServer.h"

#include "console/ApiRouter.h"
#include "console/ConsoleRequest.h"
#include "console/ConsoleSocket.h"
#include "net/EventLoop.h"

#include <algorithm>
#include <boost/beast/websocket/rfc6455.hpp>
#include <vector>

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

/// Only the page's own files, and only from its own origin.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

/// The console's answer as it goes out, with the headers every answer of the console carries.
THttpReply ToHttp(TConsoleReply reply) {
  THttpReply out;
  out.FStatus = reply.FStatus;
  out.FContentType = reply.FContentType;
  out.FBody = std::move(reply.FBody);
  out.FDelay = reply.FDelay;
  out.FTakeOver = reply.FAcceptSocket;
  out.FHeaders = {
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      // No address leaves for another site; the console's own form still names its origin
      // (under "no-referrer" a browser sends "Origin: null" with a form's POST).
      {"Referrer-Policy", "same-origin"},
      {"Cache-Control", "no-store"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"X-Frame-Options", "DENY"},
  };
  if (!reply.FSetCookie.empty())
    out.FHeaders.emplace_back("Set-Cookie", std::move(reply.FSetCookie));
  if (!reply.FLocation.empty())
    out.FHeaders.emplace_back("Location", std::move(reply.FLocation));
  for (auto& header : reply.FHeaders)
    out.FHeaders.push_back(std::move(header));
  return out;
}

}  // namespace

TConsoleServer::TConsoleServer(TEventLoop& loop, TConsoleAuth& auth, TConsoleServerOptions options)
    : FLoop(loop), FAuth(auth), FHttp(loop, *this, options, "console port") {}

TConsoleServer::~TConsoleServer() {
  Close();
  FLife.reset();
}

void TConsoleServer::Open(std::uint16_t port) {
  if (Active())
    return;
  FHttp.Open(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
}

void TConsoleServer::Close() {
  FHttp.Close();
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

void TConsoleServer::Answer(const THttpRequest& request, const TPeerAddress& peer, TRespond respond) {
  const std::string peerText = peer.ToString();
  TConsoleRequest facts;
  facts.FMethod = request.method_string();
  facts.FTarget = request.target();
  facts.FHost = request[http::field::host];
  facts.FCookie = request[http::field::cookie];
  facts.FOrigin = request[http::field::origin];
  facts.FAuthorization = request[http::field::authorization];
  facts.FBody = request.body();
  facts.FUpgrade = boost::beast::websocket::is_upgrade(request);
  facts.FPeer = peerText;
  const bool api = !facts.FUpgrade && IsApiPath(TargetPath(facts.FTarget)) && OnApiRequest;
  const bool passwordLogin = !facts.FUpgrade && IsPasswordLogin(facts) && OnPasswordLogin;
  if (api || passwordLogin) {
    // The answer may come in a later event (a change of the deny list, a password checked
    // off the loop).
    (api ? OnApiRequest : OnPasswordLogin)(facts, [respond = std::move(respond)](TConsoleReply reply) { respond(ToHttp(std::move(reply))); });
    return;
  }
  TConsoleReply reply = RouteConsoleRequest(facts, FAuth, Port());
  if (reply.FLoggedIn && OnLogin)
    OnLogin(reply.FLoggedInAs, peerText);
  THttpReply out = ToHttp(std::move(reply));
  // A refused upgrade ends the connection after the answer.
  out.FClose = facts.FUpgrade;
  respond(std::move(out));
}

std::optional<THttpReply> TConsoleServer::Refusal(int status, std::string_view why) {
  TConsoleReply reply = ApiError(status, why);
  THttpReply out;
  out.FStatus = status;
  out.FContentType = reply.FContentType;
  out.FBody = std::move(reply.FBody);
  out.FHeaders = {{"Cache-Control", "no-store"}};
  return out;
}

void TConsoleServer::TakeOver(THttpStream stream, THttpRequest request) {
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
