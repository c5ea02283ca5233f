#pragma once
#include "net/Acceptor.h"
#include "net/Connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TEventLoop;
class TMemoryBudget;

/// A listening TCP socket and the connections it accepted, with an admission step and
/// three events: accept, read (all bytes that have arrived, in one piece) and disconnect.
class TListener {
public:
  /// One read event hands over at most this much (one receive straight into the
  /// listener's buffer); the rest follows in the next event.
  static constexpr std::size_t kMaxReadPerEvent = 256u << 10;

  /// Handshakes the kernel completes and holds while the server is busy (the system's
  /// own cap, net.core.somaxconn, still applies). Past it the kernel drops the client's
  /// handshake, which the client repeats only a second or more later: a storm of
  /// reconnecting clients would wait on that timer instead of on the server.
  static constexpr int kListenBacklog = boost::asio::socket_base::max_listen_connections;

  explicit TListener(TEventLoop& loop);
  ~TListener();
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  /// Starts accepting on address:port with address reuse. Throws std::runtime_error
  /// when the port cannot be bound. Port 0 picks a free port (see Port()).
  void Open(const std::string& address, std::uint16_t port, int backlog = kListenBacklog);
  /// Stops accepting and drops every connection at once, without disconnect handling.
  void Close();
  bool Active() const { return FAcceptor.is_open(); }
  std::uint16_t Port() const { return FPort; }
  std::size_t ConnectionCount() const { return FConnections.size(); }
  /// Open connections whose peer has this address (network byte order).
  std::size_t ConnectionsFrom(const TPeerAddress& address) const;
  /// Connections accepted and closed since the listener was made, closes by cause.
  std::uint64_t AcceptedCount() const { return FAccepted; }
  const std::map<std::string_view, std::uint64_t>& ClosesByCause() const { return FClosesByCause; }
  /// Bytes its connections have read from their sockets and written to them, all along.
  std::uint64_t BytesIn() const { return FBytesIn; }
  std::uint64_t BytesOut() const { return FBytesOut; }
  /// The open connections, in no particular order.
  std::vector<TConnection*> Connections() const;
  /// Where the connections tell what their output queues hold that the socket did not
  /// take; none by default.
  void SetBudget(TMemoryBudget* budget) { FBudget = budget; }

  /// Asked before a new connection is registered. False refuses it: its socket closes at
  /// once, no other event of this listener runs for it and nothing of it is kept. An
  /// error that leaves it refuses too (and reaches the operator).
  std::function<bool(const TPeerAddress&)> OnAdmit;
  std::function<void(TConnection&)> OnAccept;
  /// The bytes of one read. They live in the listener's buffer until the handler
  /// returns: whatever must outlive the event is copied.
  std::function<void(TConnection&, std::string_view)> OnRead;
  std::function<void(TConnection&)> OnDisconnect;

private:
  friend class TConnection;
  void Admit(boost::asio::ip::tcp::socket socket);
  void Forget(TConnection& connection);
  /// Where reads land; one buffer serves every connection because only one event runs
  /// at a time.
  std::vector<char>& ReadBuffer() { return FReadBuffer; }

  TEventLoop& FLoop;
  boost::asio::ip::tcp::acceptor FAcceptor;
  TAcceptLoop FAcceptLoop;
  std::uint16_t FPort = 0;
  std::uint64_t FNextId = 1;
  std::unordered_map<TConnection*, std::shared_ptr<TConnection>> FConnections;
  std::unordered_map<TPeerAddress, std::size_t> FPerAddress;
  std::uint64_t FAccepted = 0;
  std::map<std::string_view, std::uint64_t> FClosesByCause;
  /// Counted by the connections, which know what each system call moved.
  std::uint64_t FBytesIn = 0;
  std::uint64_t FBytesOut = 0;
  std::vector<char> FReadBuffer;
  TMemoryBudget* FBudget = nullptr;
};
