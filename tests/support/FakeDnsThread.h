#pragma once
#include "support/FakeDnsServer.h"

#include <boost/asio/io_context.hpp>
#include <map>
#include <string>
#include <thread>

/// A fake name server answering on a thread of its own, for a server that runs only
/// while the test pumps it: lookups are answered whether or not the test is reading.
/// The replies are set once, before the thread starts.
class TFakeDnsThread {
public:
  explicit TFakeDnsThread(const std::map<std::string, TFakeDnsServer::TReply>& replies) {
    for (const auto& [address, reply] : replies)
      FServer.Set(address, reply);
    FServers = FServer.Servers();
    FThread = std::thread([this] { FIo.run(); });
  }
  ~TFakeDnsThread() {
    FIo.stop();
    FThread.join();
  }
  TFakeDnsThread(const TFakeDnsThread&) = delete;
  TFakeDnsThread& operator=(const TFakeDnsThread&) = delete;

  std::string Servers() const { return FServers; }

private:
  boost::asio::io_context FIo;
  TFakeDnsServer FServer{FIo};
  std::string FServers;
  std::thread FThread;
};
