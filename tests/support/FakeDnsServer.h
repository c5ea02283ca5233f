#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

/// A name server for reverse lookups on 127.0.0.1 (UDP, and TCP on the same free port),
/// run by the test's io_context. It answers PTR queries for x.x.x.x.in-addr.arpa as each
/// address is set to, and counts the queries it gets per address.
class TFakeDnsServer {
public:
  /// How the server answers the queries for one address.
  struct TReply {
    enum class TKind { Name, NoSuchDomain, ServerFailure, Silent };
    TKind FKind = TKind::NoSuchDomain;
    std::string FName;
    /// Each answer leaves this long after its query came.
    std::chrono::milliseconds FDelay{0};
    /// The first this many queries get no answer at all.
    int FIgnoreFirst = 0;
    /// The answer does not fit a datagram: over UDP it comes truncated, whole over TCP.
    bool FLong = false;
  };
  static TReply Named(std::string name, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  static TReply NoSuchDomain() { return TReply{}; }
  static TReply ServerFailure() { return TReply{TReply::TKind::ServerFailure, {}, {}, 0, false}; }
  static TReply Silent() { return TReply{TReply::TKind::Silent, {}, {}, 0, false}; }

  explicit TFakeDnsServer(boost::asio::io_context& io);
  ~TFakeDnsServer();

  /// Addresses never set have no such domain.
  void Set(const std::string& dottedAddress, TReply reply) { FReplies[dottedAddress] = std::move(reply); }
  /// "127.0.0.1:port", as a resolver's server list takes it.
  std::string Servers() const;
  int Queries(const std::string& dottedAddress) const;
  int TotalQueries() const { return FTotal; }
  int TcpQueries() const { return FTcpQueries; }
  int TcpConnections() const { return FTcpConnections; }

private:
  struct TStream;

  void Receive();
  void Accept();
  void ReadStream(const std::shared_ptr<TStream>& stream);
  /// The reply to a query, empty for none; sets delay to when it should leave.
  std::string Reply(const unsigned char* query, std::size_t length, bool overTcp, std::chrono::milliseconds& delay);
  void Later(std::chrono::milliseconds delay, std::function<void()> send);

  boost::asio::io_context& FIo;
  boost::asio::ip::udp::socket FSocket;
  boost::asio::ip::tcp::acceptor FAcceptor;
  std::array<unsigned char, 512> FBuffer{};
  boost::asio::ip::udp::endpoint FFrom;
  std::map<std::string, TReply> FReplies;
  std::map<std::string, int> FQueries;
  int FTotal = 0;
  int FTcpQueries = 0;
  int FTcpConnections = 0;
  std::list<boost::asio::steady_timer> FDelayed;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
