/*
 * Puts an event loop and a listener on one io_context and records accepts, reads, disconnects and
 * errors in vectors that tests compare. Nothing runs by itself: handlers run while a test pumps
 * the context.
 */
#pragma once
#include "net/Connection.h"
#include "net/EventLoop.h"
#include "net/Listener.h"
#include "support/TestClient.h"

#include <boost/asio/io_context.hpp>
#include <string>
#include <string_view>
#include <vector>

/// The socket layer alone: one event loop and one listener on 127.0.0.1 at a free port,
/// recording its events, driven by the test's own thread.
class TNetFixture : public TTestServer {
public:
  TNetFixture() : FLoop(FIo), FListener(FLoop) {
    FLoop.OnError = [this](const std::exception& error) { FErrors.push_back(error.what()); };
    FListener.OnAccept = [this](TConnection& connection) { FAccepted.push_back(connection.Id()); };
    FListener.OnRead = [this](TConnection& connection, std::string_view bytes) {
      FReads.emplace_back(bytes);
      if (OnRead)
        OnRead(connection, bytes);
    };
    FListener.OnDisconnect = [this](TConnection& connection) {
      FDisconnected.push_back(connection.Id());
      if (OnDisconnect)
        OnDisconnect(connection);
    };
    // The handlers are set before the listener opens, and port 0 lets the system choose a free
    // one, which Port() then tells.
    FListener.Open("127.0.0.1", 0);
  }
  ~TNetFixture() override {
    FListener.Close();
    // Handlers that closing left ready run here, while the members they may use still exist.
    FIo.restart();
    FIo.poll();
  }

  void Pump(std::chrono::milliseconds duration = 5ms) override {
    // A context that ran out of work stays stopped, and run_for would return at once.
    if (FIo.stopped())
      FIo.restart();
    FIo.run_for(duration);
  }
  std::vector<TConnection*> AllConnections() const override { return FListener.Connections(); }
  std::uint16_t Port() const { return FListener.Port(); }

  // Declared in order of use: the loop is built on the context and the listener on the loop, and
  // they are destroyed in reverse.
  boost::asio::io_context FIo;
  TEventLoop FLoop;
  TListener FListener;
  /// Called after the fixture has recorded the event.
  std::function<void(TConnection&, std::string_view)> OnRead;
  std::function<void(TConnection&)> OnDisconnect;
  std::vector<std::uint64_t> FAccepted;
  std::vector<std::string> FReads;
  std::vector<std::uint64_t> FDisconnected;
  std::vector<std::string> FErrors;
};
