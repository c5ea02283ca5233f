#pragma once
#include "http/HttpOptions.h"
#include "net/Acceptor.h"
#include "net/PeerAddress.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class TEventLoop;
class THttpService;
class THttpSessionBase;

/// An HTTP listener on the server's one event loop: accepts connections, shares the slots
/// among the peers' addresses, and runs each connection as a session that hands its
/// requests to the service. Every handler that reaches the service runs as an event of
/// that loop.
class THttpListener {
public:
  /// label names the listener in errors ("console port").
  THttpListener(TEventLoop& loop, THttpService& service, THttpOptions options, std::string label);
  ~THttpListener();
  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  /// Starts listening on the endpoint (port 0 picks a free port). Throws
  /// std::runtime_error when the port cannot be had.
  void Open(const boost::asio::ip::tcp::endpoint& endpoint);
  /// Stops listening and cuts every connection. No accept started before it runs after
  /// it, also when the listener is opened again.
  void Close();
  bool Active() const { return FAcceptor.is_open(); }
  std::uint16_t Port() const { return FPort; }
  /// Connections open now (not yet handed over to the service).
  std::size_t SessionCount() const { return FSessions.size(); }
  /// Accepts that failed since the listener was made (a connection given up before it was
  /// taken not included).
  std::uint64_t AcceptFailures() const { return FAcceptLoop.Failures(); }

  /// A failed accept, once for each spell of failures; null: only counted.
  std::function<void(const boost::system::error_code&)> OnAcceptFailed;

  TEventLoop& Loop() { return FLoop; }
  THttpService& Service() { return FService; }
  const THttpOptions& Options() const { return FOptions; }
  /// Lives as long as the listener; handlers that outlive it see it expired.
  std::weak_ptr<int> Life() const { return FLife; }
  /// Called by a session that ended or was handed over; the caller keeps it alive.
  void Forget(THttpSessionBase& session);

private:
  /// Takes a new connection as a session, making room when the house or its address's
  /// share is full, or refuses it when no connection may give way.
  void Admit(boost::asio::ip::tcp::socket socket);
  /// Frees a slot for a newcomer from address; false when none may be had for it.
  bool MakeRoom(const TPeerAddress& address);

  struct TEntry {
    std::weak_ptr<THttpSessionBase> FSession;
    TPeerAddress FAddress;
  };

  TEventLoop& FLoop;
  THttpService& FService;
  THttpOptions FOptions;
  std::string FLabel;
  boost::asio::ip::tcp::acceptor FAcceptor;
  TAcceptLoop FAcceptLoop;
  std::uint16_t FPort = 0;
  /// Accept has failed since the last connection it took (told once).
  bool FAcceptFailing = false;
  std::unordered_map<THttpSessionBase*, TEntry> FSessions;
  /// Open sessions by peer address; an address with none has no entry.
  std::unordered_map<TPeerAddress, std::size_t> FPerAddress;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
