#pragma once
#include "metrics/HttpTestClient.h"
#include "metrics/MetricsRegistry.h"
#include "metrics/MetricsServer.h"
#include "net/EventLoop.h"

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

/// A registry and its metrics listener on 127.0.0.1 at a free port, on one event loop
/// that the test's own thread runs; errors the loop reports are recorded.
class TMetricsFixture {
public:
  explicit TMetricsFixture(THttpOptions options = TMetricsServer::DefaultOptions()) : FLoop(FIo), FServer(FLoop, FRegistry, options) {
    FLoop.OnError = [this](const std::exception& error) { FErrors.push_back(error.what()); };
    FServer.Open("127.0.0.1:0");
  }
  ~TMetricsFixture() {
    FServer.Close();
    FIo.restart();
    FIo.poll();
  }

  /// Runs the loop for a moment; returns how many handlers ran.
  std::size_t Pump(std::chrono::milliseconds duration = 1ms) {
    if (FIo.stopped())
      FIo.restart();
    return FIo.run_for(duration);
  }
  std::function<void()> Pumper() {
    return [this] { Pump(); };
  }
  /// A client from sourceAddress (another loopback address is another peer).
  std::unique_ptr<THttpTestClient> Connect(const std::string& sourceAddress = {}) {
    return std::make_unique<THttpTestClient>(Pumper(), FServer.Port(), sourceAddress);
  }

  /// Sends one request and reads the answer to the close.
  THttpAnswer Fetch(std::string_view method, std::string_view target) {
    THttpTestClient client(Pumper(), FServer.Port());
    client.Send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return ParseHttpAnswer(client.ReadToClose());
  }

  /// Runs the loop until the condition holds or the time is up; returns the condition.
  bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      Pump();
    }
    return true;
  }

  boost::asio::io_context FIo;
  TEventLoop FLoop;
  TMetricsRegistry FRegistry;
  TMetricsServer FServer;
  std::vector<std::string> FErrors;
};
