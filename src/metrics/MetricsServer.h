#pragma once
#include "net/Acceptor.h"

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class TEventLoop;
class TMetricsRegistry;
class TMetricsSession;

/// What the metrics listener answers to one request.
struct TMetricsReply {
  int FStatus = 200;
  std::string_view FContentType;
  std::string FBody;
};

/// The metrics listener: GET or HEAD /metrics (the registry in the text format) and
/// /healthz (200 while OnHealth finds nothing wrong, else 503 and its reason), one request per connection, on
/// the server's event loop. Every handler runs as an event of that loop, so an error in a
/// callback reaches the operator and its request gets a 500.
class TMetricsServer {
public:
  static constexpr std::string_view kDefaultAddress = "127.0.0.1:5725";
  /// Connections beyond this many are refused at accept: a scraper needs one or two.
  static constexpr std::size_t kMaxSessions = 16;
  /// A request's header must arrive within this time, and its answer leave within it.
  static constexpr std::chrono::milliseconds kDefaultRequestTime{5000};
  /// The pause before accepting again after accept failed (out of descriptors and the
  /// like), instead of spinning on a backlog that cannot be taken. The operator hears of
  /// the first failure of a spell.
  static constexpr std::chrono::milliseconds kAcceptRetry{100};

  TMetricsServer(TEventLoop& loop, const TMetricsRegistry& registry);
  ~TMetricsServer();
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;

  /// Listens on "host:port" (see ParseListenAddress); an empty address leaves it off.
  /// Throws std::invalid_argument for a bad address and std::runtime_error when the port
  /// cannot be had.
  void Open(std::string_view address);
  /// Stops listening and cuts every connection.
  void Close();
  bool Active() const { return FAcceptor.is_open(); }
  std::uint16_t Port() const { return FPort; }
  /// Connections open now.
  std::size_t SessionCount() const { return FSessions.size(); }
  /// For tests: the time a request has to arrive, for connections accepted from now on.
  void SetRequestTime(std::chrono::milliseconds time) { FRequestTime = time; }

  /// Asked at each /healthz: why the server cannot serve now, in one line; empty while it
  /// can. Null counts as healthy.
  std::function<std::string()> OnHealth;

  TEventLoop& Loop() { return FLoop; }
  std::chrono::milliseconds RequestTime() const { return FRequestTime; }
  /// Lives as long as the server; handlers that outlive it see it expired.
  std::weak_ptr<int> Life() const { return FLife; }

private:
  friend class TMetricsSession;
  void Admit(boost::asio::ip::tcp::socket socket);
  /// Decides the answer; runs the registry's callbacks and OnHealth.
  TMetricsReply Answer(std::string_view method, std::string_view target);
  void Forget(TMetricsSession& session);

  TEventLoop& FLoop;
  const TMetricsRegistry& FRegistry;
  boost::asio::ip::tcp::acceptor FAcceptor;
  TAcceptLoop FAcceptLoop;
  std::uint16_t FPort = 0;
  std::chrono::milliseconds FRequestTime = kDefaultRequestTime;
  /// Accept has failed since the last connection it took (reported once).
  bool FAcceptFailing = false;
  std::unordered_map<TMetricsSession*, std::weak_ptr<TMetricsSession>> FSessions;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
