/*
 * Answers reverse DNS queries on a loopback port shared by UDP and TCP. Receive takes datagrams,
 * while Accept and ReadStream take length-prefixed messages; both paths pass the raw query to
 * Reply, which counts it and builds the answer, and Later sends that at once or after a delay.
 * Handlers that use the server hold a weak reference to FLife and return if it has gone. The maps
 * and counters have no lock, so they must not be touched while another thread runs the io_context.
 */
#include "support/FakeDnsServer.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <vector>

namespace asio = boost::asio;

namespace {

// A DNS message opens with a twelve-byte header and the question follows directly, so this is also
// the offset that the answer's name points back to.
constexpr std::size_t kHeader = 12;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint8_t kNoSuchDomain = 3;
constexpr std::uint8_t kServerFailure = 2;
constexpr std::uint8_t kTruncated = 0x02;

// DNS numbers travel high byte first whatever the host's order: 300 goes out as 01 2c.
void PutShort(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

/// "4.3.2.1.in-addr.arpa" as labels -> "1.2.3.4"; empty for anything else.
std::string AddressOf(const std::vector<std::string>& labels) {
  if (labels.size() != 6)
    return {};
  // DNS names compare without regard to case. The character is taken as unsigned because
  // std::tolower is undefined for negative values.
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  if (lower(labels[4]) != "in-addr" || lower(labels[5]) != "arpa")
    return {};
  return labels[3] + "." + labels[2] + "." + labels[1] + "." + labels[0];
}

// Writes each label behind its length and ends with a zero byte: "a.bc" becomes 1 a 2 b c 0, six
// bytes. A trailing dot changes nothing. Labels must stay within 63 bytes, since larger length
// bytes mean something else in DNS.
std::string EncodeName(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos)
      dot = name.size();
    out.push_back(static_cast<char>(dot - start));
    out.append(name, start, dot - start);
    start = dot + 1;
  }
  out.push_back('\0');
  return out;
}

}  // namespace

/// One TCP connection of a client: a two-byte length, then the message, each way.
struct TFakeDnsServer::TStream {
  explicit TStream(asio::io_context& io) : FSocket(io) {}
  asio::ip::tcp::socket FSocket;
  // Reads still under way write into these buffers, so they live in the stream, which the read
  // handlers keep alive through their shared_ptr.
  std::array<unsigned char, 2> FLength{};
  std::vector<unsigned char> FQuery;
};

TFakeDnsServer::TReply TFakeDnsServer::Named(std::string name, std::chrono::milliseconds delay) {
  return TReply{TReply::TKind::Name, std::move(name), delay, 0, false};
}

TFakeDnsServer::TFakeDnsServer(asio::io_context& io) : FIo(io), FSocket(io), FAcceptor(io) {
  // A free UDP port may be taken for TCP by a test running beside this one: try another.
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  for (int attempt = 0;; ++attempt) {
    FSocket.open(asio::ip::udp::v4());
    FSocket.bind(asio::ip::udp::endpoint(loopback, 0));
    boost::system::error_code ec;
    FAcceptor.open(asio::ip::tcp::v4());
    FAcceptor.bind(asio::ip::tcp::endpoint(loopback, FSocket.local_endpoint().port()), ec);
    if (!ec) {
      FAcceptor.listen();
      break;
    }
    // Both are closed before the next try, because an open socket cannot be opened again; binding
    // to port 0 then lets the system choose afresh. Attempts run from 0 to 20, so the 21st failure
    // throws.
    FAcceptor.close();
    FSocket.close();
    if (attempt == 20)
      throw boost::system::system_error(ec, "no port free for both UDP and TCP");
  }
  Receive();
  Accept();
}

// Handlers cancelled by the destruction of the sockets and timers may still run later from the
// io_context; with FLife gone they return before touching this object.
TFakeDnsServer::~TFakeDnsServer() { FLife.reset(); }

std::string TFakeDnsServer::Servers() const { return "127.0.0.1:" + std::to_string(FSocket.local_endpoint().port()); }

int TFakeDnsServer::Queries(const std::string& dottedAddress) const {
  auto found = FQueries.find(dottedAddress);
  return found == FQueries.end() ? 0 : found->second;
}

void TFakeDnsServer::Receive() {
  FSocket.async_receive_from(asio::buffer(FBuffer), FFrom,
                             [this, life = std::weak_ptr<int>(FLife)](const boost::system::error_code& error, std::size_t length) {
                               if (life.expired() || error == asio::error::operation_aborted)
                                 return;
                               std::chrono::milliseconds delay{0};
                               std::string reply = error ? std::string() : Reply(FBuffer.data(), length, false, delay);
                               // The sender's address is copied because Receive reuses FFrom for
                               // the next datagram, which may come before a delayed reply leaves.
                               if (!reply.empty())
                                 Later(delay, [this, reply = std::move(reply), to = FFrom] {
                                   boost::system::error_code ignored;
                                   FSocket.send_to(asio::buffer(reply), to, 0, ignored);
                                 });
                               Receive();
                             });
}

void TFakeDnsServer::Accept() {
  auto stream = std::make_shared<TStream>(FIo);
  FAcceptor.async_accept(stream->FSocket, [this, life = std::weak_ptr<int>(FLife), stream](const boost::system::error_code& error) {
    if (life.expired() || error == asio::error::operation_aborted)
      return;
    if (!error) {
      ++FTcpConnections;
      ReadStream(stream);
    }
    Accept();
  });
}

void TFakeDnsServer::ReadStream(const std::shared_ptr<TStream>& stream) {
  asio::async_read(stream->FSocket, asio::buffer(stream->FLength), [this, life = std::weak_ptr<int>(FLife), stream](
                                                                         const boost::system::error_code& error, std::size_t) {
    if (life.expired() || error)
      return;
    // The length is high byte first: 01 2c asks for 300 bytes. The buffer gets exactly that size,
    // as async_read finishes when it is full.
    stream->FQuery.resize(static_cast<std::size_t>(stream->FLength[0] << 8 | stream->FLength[1]));
    asio::async_read(stream->FSocket, asio::buffer(stream->FQuery), [this, life, stream](const boost::system::error_code& error, std::size_t) {
      if (life.expired() || error)
        return;
      // Counts each complete message, even one that Reply then rejects, unlike FTotal.
      ++FTcpQueries;
      std::chrono::milliseconds delay{0};
      std::string reply = Reply(stream->FQuery.data(), stream->FQuery.size(), true, delay);
      if (!reply.empty()) {
        // Length and message in one write, as servers send them.
        std::string framed;
        PutShort(framed, static_cast<std::uint16_t>(reply.size()));
        // async_write only refers to the bytes, so its completion handler holds the string until
        // the write ends.
        auto message = std::make_shared<std::string>(framed + reply);
        Later(delay, [stream, message] { asio::async_write(stream->FSocket, asio::buffer(*message), [message](auto, auto) {}); });
      }
      ReadStream(stream);
    });
  });
}

std::string TFakeDnsServer::Reply(const unsigned char* query, std::size_t length, bool overTcp, std::chrono::milliseconds& delay) {
  if (length < kHeader || query[4] != 0 || query[5] != 1)
    return {};
  std::vector<std::string> labels;
  std::size_t at = kHeader;
  while (at < length && query[at] != 0) {
    const std::size_t size = query[at];
    // A size above 63 would be a compression pointer or a reserved form, which is not followed.
    // The label must also leave at least one byte after it for the name's end.
    if (size > 63 || at + 1 + size >= length)
      return {};
    labels.emplace_back(reinterpret_cast<const char*>(&query[at + 1]), size);
    at += 1 + size;
  }
  // Skips the closing zero, two bytes of type and two of class. For 4.3.2.1.in-addr.arpa the
  // labels take 21 bytes, so at is 33 and the question ends at 38.
  const std::size_t questionEnd = at + 5;
  if (questionEnd > length)
    return {};
  const std::uint16_t type = static_cast<std::uint16_t>(query[at + 1] << 8 | query[at + 2]);
  const std::string address = AddressOf(labels);
  if (type != kTypePtr || address.empty())
    return {};
  ++FTotal;
  // Counted before the silent cases, so unanswered queries show up too. With FIgnoreFirst at 2,
  // queries 1 and 2 get nothing and the third is answered; UDP and TCP share the count.
  const int seen = ++FQueries[address];

  auto configured = FReplies.find(address);
  const TReply reply = configured == FReplies.end() ? TReply{} : configured->second;
  if (reply.FKind == TReply::TKind::Silent || seen <= reply.FIgnoreFirst)
    return {};
  delay = reply.FDelay;
  std::uint8_t code = 0;
  if (reply.FKind == TReply::TKind::NoSuchDomain)
    code = kNoSuchDomain;
  else if (reply.FKind == TReply::TKind::ServerFailure)
    code = kServerFailure;
  // Over UDP a long answer leaves with the truncated bit and no record, which tells the client to
  // ask again over TCP.
  const bool truncated = reply.FLong && !overTcp;
  const bool answers = code == 0 && !truncated;

  std::string out(reinterpret_cast<const char*>(query), 2);  // the query's id
  // A response, truncated or not, recursion desired as asked, recursion available, the code.
  out.push_back(static_cast<char>(0x80 | (truncated ? kTruncated : 0) | (query[2] & 0x01)));
  out.push_back(static_cast<char>(0x80 | code));
  PutShort(out, 1);
  PutShort(out, answers ? 1 : 0);
  PutShort(out, 0);
  PutShort(out, 0);
  out.append(reinterpret_cast<const char*>(&query[kHeader]), questionEnd - kHeader);
  if (answers) {
    // The two top bits mark a pointer and the rest is the offset, giving c00c.
    PutShort(out, 0xc000 | kHeader);  // the name asked, by reference
    PutShort(out, kTypePtr);
    PutShort(out, 1);  // class IN
    // The time to live is 32 bits wide, so it goes out as two shorts, 0 and then 300.
    PutShort(out, 0);
    PutShort(out, 300);  // time to live
    const std::string name = EncodeName(reply.FName);
    PutShort(out, static_cast<std::uint16_t>(name.size()));
    out += name;
  }
  return out;
}

void TFakeDnsServer::Later(std::chrono::milliseconds delay, std::function<void()> send) {
  if (delay.count() == 0) {
    send();
    return;
  }
  // A list keeps the other timers' iterators valid when one is added or erased, so each handler
  // can remove its own.
  auto timer = FDelayed.emplace(FDelayed.end(), FIo, delay);
  timer->async_wait([this, life = std::weak_ptr<int>(FLife), timer, send = std::move(send)](const boost::system::error_code& error) {
    if (life.expired() || error)
      return;
    send();
    FDelayed.erase(timer);
  });
}
