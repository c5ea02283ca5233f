#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

/// Opens, binds (with address reuse, so a restarted server binds at once even while old
/// connections linger in TIME_WAIT) and starts listening. Throws std::runtime_error naming
/// the step, the label ("port", "console port") and the port; the acceptor is then closed.
void OpenAcceptor(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint, int backlog,
                  std::string_view label);

/// Keeps an open acceptor accepting and hands each socket on. A failed accept (out of
/// descriptors and the like) leaves the connection queued and the acceptor ready, so
/// trying again at once would spin: it is counted, told, and tried again after the retry
/// time. Stop() ends the loop; a handler already queued then does nothing, not even after
/// a later Start() on a reopened acceptor.
class TAcceptLoop {
public:
  using TOnAccepted = std::function<void(boost::asio::ip::tcp::socket)>;
  using TOnFailed = std::function<void(const boost::system::error_code&)>;

  TAcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, std::chrono::milliseconds retry);
  ~TAcceptLoop() { Stop(); }
  TAcceptLoop(const TAcceptLoop&) = delete;
  TAcceptLoop& operator=(const TAcceptLoop&) = delete;

  void Start(TOnAccepted onAccepted, TOnFailed onFailed = {});
  void Stop();
  /// Accepts that failed since the loop was made.
  std::uint64_t Failures() const { return FFailures; }

private:
  void Accept();

  boost::asio::ip::tcp::acceptor& FAcceptor;
  boost::asio::steady_timer FRetryTimer;
  std::chrono::milliseconds FRetry;
  TOnAccepted FOnAccepted;
  TOnFailed FOnFailed;
  std::uint64_t FFailures = 0;
  /// One per Start(); handlers of an earlier run find theirs expired.
  std::shared_ptr<int> FRun;
};
