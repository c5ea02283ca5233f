/*
 * Serves the metrics text and a health check over HTTP. FHttp does the listening with this object
 * as its service, and Answer chooses the reply by path first and method second. The registry and
 * OnHealth are run through FLoop.RunEvent, with a failure result set beforehand that stands if
 * they throw.
 */
#include "metrics/MetricsServer.h"

#include "metrics/Exposition.h"
#include "metrics/ListenAddress.h"
#include "metrics/MetricsRegistry.h"
#include "net/EventLoop.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

THttpReply TextReply(int status, std::string_view contentType, std::string body) {
  THttpReply reply;
  reply.FStatus = status;
  reply.FContentType = contentType;
  reply.FBody = std::move(body);
  // Keeps a cache on the way from answering a later scrape with old values.
  reply.FHeaders = {{"Cache-Control", "no-store"}};
  // One request per connection.
  reply.FClose = true;
  return reply;
}

}  // namespace

THttpOptions TMetricsServer::DefaultOptions() {
  THttpOptions options;
  options.FMaxSessions = kMaxSessions;
  options.FMaxPerAddress = kMaxSessionsPerAddress;
  options.FIdleTime = std::chrono::seconds(5);
  options.FHeaderTime = std::chrono::seconds(5);
  options.FRequestTime = std::chrono::seconds(5);
  options.FMaxHeaderBytes = kMaxHeaderBytes;
  options.FMaxBodyBytes = kMaxBodyBytes;
  return options;
}

TMetricsServer::TMetricsServer(TEventLoop& loop, const TMetricsRegistry& registry, THttpOptions options)
    : FLoop(loop), FRegistry(registry), FHttp(loop, *this, options, "metrics port") {
  // Port() is asked when accepting fails, not now: nothing is open yet during construction.
  FHttp.OnAcceptFailed = [this](const boost::system::error_code& ec) {
    throw std::runtime_error("Metrics port " + std::to_string(Port()) + ": cannot accept: " + ec.message());
  };
}

TMetricsServer::~TMetricsServer() { Close(); }

// While the listener is active a further call does nothing, whatever its address; call Close first
// to move it.
void TMetricsServer::Open(std::string_view address) {
  if (Active())
    return;
  auto endpoint = ParseListenAddress(address);
  if (!endpoint)
    return;
  FHttp.Open(*endpoint);
}

void TMetricsServer::Close() { FHttp.Close(); }

void TMetricsServer::Answer(const THttpRequest& request, const TPeerAddress&, TRespond respond) {
  const std::string_view method = request.method_string();
  const std::string_view target = request.target();
  // Without a '?' find gives npos and substr keeps the whole target; "/metrics?x=1" is answered as
  // "/metrics".
  const std::string_view path = target.substr(0, target.find('?'));
  // Tested before the method, so a POST to an unknown path gets 404 rather than 405.
  if (path != "/metrics" && path != "/healthz") {
    respond(TextReply(404, kTextType, "not found\n"));
    return;
  }
  if (method != "GET" && method != "HEAD") {
    THttpReply reply = TextReply(405, kTextType, "method not allowed\n");
    reply.FHeaders.emplace_back("Allow", "GET, HEAD");
    respond(std::move(reply));
    return;
  }
  if (path == "/healthz") {
    // A failing check counts as unhealthy (and reaches the operator).
    std::string problem = "the health check failed";
    // The text is replaced only once OnHealth has returned; a null OnHealth empties it, which
    // leads to the 200.
    FLoop.RunEvent([&] { problem = OnHealth ? OnHealth() : std::string(); });
    if (problem.empty())
      respond(TextReply(200, kTextType, "ok\n"));
    else
      respond(TextReply(503, kTextType, "unavailable: " + problem + "\n"));
    return;
  }
  THttpReply reply = TextReply(500, kTextType, "internal error\n");
  // The 500 prepared above is replaced only after Render has finished, so a callback that throws
  // halfway yields an error and not a partial scrape.
  FLoop.RunEvent([&] { reply = TextReply(200, kExpositionContentType, FRegistry.Render()); });
  respond(std::move(reply));
}
