#include "metrics/MetricsServer.h"

#include "metrics/Exposition.h"
#include "metrics/ListenAddress.h"
#include "metrics/MetricsRegistry.h"
#include "metrics/MetricsSession.h"
#include "net/Acceptor.h"
#include "net/EventLoop.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

}  // namespace

TMetricsServer::TMetricsServer(TEventLoop& loop, const TMetricsRegistry& registry)
    : FLoop(loop), FRegistry(registry), FAcceptor(loop.Context()), FAcceptLoop(FAcceptor, kAcceptRetry) {}

TMetricsServer::~TMetricsServer() {
  Close();
  FLife.reset();
}

void TMetricsServer::Open(std::string_view address) {
  if (Active())
    return;
  auto endpoint = ParseListenAddress(address);
  if (!endpoint)
    return;
  OpenAcceptor(FAcceptor, *endpoint, asio::socket_base::max_listen_connections, "metrics port");
  boost::system::error_code ec;
  FPort = FAcceptor.local_endpoint(ec).port();
  FAcceptLoop.Start([this](asio::ip::tcp::socket socket) { Admit(std::move(socket)); },
                    [this](const boost::system::error_code& ec) {
                      // Once per spell of failures: the retries would repeat it ten times a second.
                      if (std::exchange(FAcceptFailing, true))
                        return;
                      FLoop.RunEvent([&] { throw std::runtime_error("Metrics port " + std::to_string(FPort) + ": cannot accept: " + ec.message()); });
                    });
}

void TMetricsServer::Close() {
  boost::system::error_code ec;
  FAcceptLoop.Stop();
  FAcceptor.close(ec);
  auto sessions = std::move(FSessions);
  FSessions.clear();
  for (auto& [raw, weak] : sessions)
    if (auto session = weak.lock())
      session->Close();
}

void TMetricsServer::Admit(asio::ip::tcp::socket socket) {
  FAcceptFailing = false;
  FLoop.RunEvent([&] {
    if (FSessions.size() >= kMaxSessions) {
      boost::system::error_code ignored;
      socket.close(ignored);
      return;
    }
    auto session = std::make_shared<TMetricsSession>(*this, std::move(socket));
    FSessions.emplace(session.get(), session);
    session->Start();
  });
}

TMetricsReply TMetricsServer::Answer(std::string_view method, std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path != "/metrics" && path != "/healthz")
    return {404, kTextType, "not found\n"};
  if (method != "GET" && method != "HEAD")
    return {405, kTextType, "method not allowed\n"};
  if (path == "/healthz") {
    // A failing check counts as unhealthy (and reaches the operator).
    std::string problem = "the health check failed";
    FLoop.RunEvent([&] { problem = OnHealth ? OnHealth() : std::string(); });
    if (problem.empty())
      return {200, kTextType, "ok\n"};
    return {503, kTextType, "unavailable: " + problem + "\n"};
  }
  TMetricsReply reply{500, kTextType, "internal error\n"};
  FLoop.RunEvent([&] { reply = {200, kExpositionContentType, FRegistry.Render()}; });
  return reply;
}

void TMetricsServer::Forget(TMetricsSession& session) { FSessions.erase(&session); }
