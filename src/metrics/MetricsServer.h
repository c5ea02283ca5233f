#pragma once
#include "http/HttpListener.h"
#include "http/HttpOptions.h"
#include "http/HttpService.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TEventLoop;
class TMetricsRegistry;

/// The metrics listener: GET or HEAD /metrics (the registry in the text format) and
/// /healthz (200 while OnHealth finds nothing wrong, else 503 and its reason), one request
/// per connection, on the server's event loop, with the slow-client deadlines and the
/// per-address share of every HTTP listener. Every handler runs as an event of that loop,
/// so an error in a callback reaches the operator and its request gets a 500.
class TMetricsServer : private THttpService {
public:
  static constexpr std::string_view kDefaultAddress = "127.0.0.1:5725";
  /// Connections at once (a scraper needs one or two), and from one address: a local
  /// process that holds its share leaves the scraper's address room.
  static constexpr std::size_t kMaxSessions = 16;
  static constexpr std::size_t kMaxSessionsPerAddress = 8;
  /// A header beyond this size ends the connection unanswered; a scraper's is a few
  /// hundred bytes.
  static constexpr std::size_t kMaxHeaderBytes = 4 * 1024;
  /// Nothing here takes a body; a small one is read so that the answer can still be 405.
  static constexpr std::size_t kMaxBodyBytes = 1024;
  /// The listener's waits: its request's first byte, its header and its body each within
  /// 5 s, the whole request and then its answer each within 5 s.
  static THttpOptions DefaultOptions();

  TMetricsServer(TEventLoop& loop, const TMetricsRegistry& registry, THttpOptions options = DefaultOptions());
  ~TMetricsServer();
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;

  /// Listens on "host:port" (see ParseListenAddress); an empty address leaves it off.
  /// Throws std::invalid_argument for a bad address and std::runtime_error when the port
  /// cannot be had.
  void Open(std::string_view address);
  /// Stops listening and cuts every connection.
  void Close();
  bool Active() const { return FHttp.Active(); }
  std::uint16_t Port() const { return FHttp.Port(); }
  /// Connections open now.
  std::size_t SessionCount() const { return FHttp.SessionCount(); }

  /// Asked at each /healthz: why the server cannot serve now, in one line; empty while it
  /// can. Null counts as healthy.
  std::function<std::string()> OnHealth;

private:
  /// Decides the answer; runs the registry's callbacks and OnHealth.
  void Answer(const THttpRequest& request, const TPeerAddress& peer, TRespond respond) override;
  /// Nothing a scraper sends is refused for its size: such a client gets no answer.
  std::optional<THttpReply> Refusal(int, std::string_view) override { return std::nullopt; }

  TEventLoop& FLoop;
  const TMetricsRegistry& FRegistry;
  THttpListener FHttp;
};
