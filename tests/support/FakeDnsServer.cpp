#include "support/FakeDnsServer.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cctype>
#include <vector>

namespace asio = boost::asio;

namespace {

constexpr std::size_t kHeader = 12;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint8_t kNoSuchDomain = 3;
constexpr std::uint8_t kServerFailure = 2;

void PutShort(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

/// "4.3.2.1.in-addr.arpa" as labels -> "1.2.3.4"; empty for anything else.
std::string AddressOf(const std::vector<std::string>& labels) {
  if (labels.size() != 6)
    return {};
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  if (lower(labels[4]) != "in-addr" || lower(labels[5]) != "arpa")
    return {};
  return labels[3] + "." + labels[2] + "." + labels[1] + "." + labels[0];
}

}  // namespace

TFakeDnsServer::TReply TFakeDnsServer::Named(std::string name, std::chrono::milliseconds delay) {
  return TReply{TReply::TKind::Name, std::move(name), delay, 0};
}

TFakeDnsServer::TFakeDnsServer(asio::io_context& io)
    : FIo(io), FSocket(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
  Receive();
}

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
                               if (!error)
                                 Handle(length);
                               Receive();
                             });
}

void TFakeDnsServer::Handle(std::size_t length) {
  if (length < kHeader || FBuffer[4] != 0 || FBuffer[5] != 1)
    return;
  std::vector<std::string> labels;
  std::size_t at = kHeader;
  while (at < length && FBuffer[at] != 0) {
    const std::size_t size = FBuffer[at];
    if (size > 63 || at + 1 + size >= length)
      return;
    labels.emplace_back(reinterpret_cast<const char*>(&FBuffer[at + 1]), size);
    at += 1 + size;
  }
  const std::size_t questionEnd = at + 5;
  if (questionEnd > length)
    return;
  const std::uint16_t type = static_cast<std::uint16_t>(FBuffer[at + 1] << 8 | FBuffer[at + 2]);
  const std::string address = AddressOf(labels);
  if (type != kTypePtr || address.empty())
    return;
  ++FTotal;
  const int seen = ++FQueries[address];

  auto configured = FReplies.find(address);
  const TReply reply = configured == FReplies.end() ? TReply{} : configured->second;
  if (reply.FKind == TReply::TKind::Silent || seen <= reply.FIgnoreFirst)
    return;
  std::uint8_t code = 0;
  if (reply.FKind == TReply::TKind::NoSuchDomain)
    code = kNoSuchDomain;
  else if (reply.FKind == TReply::TKind::ServerFailure)
    code = kServerFailure;

  std::string out(reinterpret_cast<const char*>(FBuffer.data()), 2);  // the query's id
  // A response, recursion desired as asked, recursion available, and the code.
  out.push_back(static_cast<char>(0x80 | (FBuffer[2] & 0x01)));
  out.push_back(static_cast<char>(0x80 | code));
  PutShort(out, 1);
  PutShort(out, code == 0 ? 1 : 0);
  PutShort(out, 0);
  PutShort(out, 0);
  out.append(reinterpret_cast<const char*>(&FBuffer[kHeader]), questionEnd - kHeader);
  if (code == 0) {
    PutShort(out, 0xc000 | kHeader);  // the name asked, by reference
    PutShort(out, kTypePtr);
    PutShort(out, 1);  // class IN
    PutShort(out, 0);
    PutShort(out, 300);  // time to live
    std::string name;
    std::size_t start = 0;
    while (start < reply.FName.size()) {
      std::size_t dot = reply.FName.find('.', start);
      if (dot == std::string::npos)
        dot = reply.FName.size();
      name.push_back(static_cast<char>(dot - start));
      name.append(reply.FName, start, dot - start);
      start = dot + 1;
    }
    name.push_back('\0');
    PutShort(out, static_cast<std::uint16_t>(name.size()));
    out += name;
  }
  Send(std::move(out), FFrom, reply.FDelay);
}

void TFakeDnsServer::Send(std::string reply, asio::ip::udp::endpoint to, std::chrono::milliseconds delay) {
  auto message = std::make_shared<std::string>(std::move(reply));
  auto send = [this, message, to] {
    boost::system::error_code ignored;
    FSocket.send_to(asio::buffer(*message), to, 0, ignored);
  };
  if (delay.count() == 0) {
    send();
    return;
  }
  auto timer = FDelayed.emplace(FDelayed.end(), FIo, delay);
  timer->async_wait([this, life = std::weak_ptr<int>(FLife), timer, send](const boost::system::error_code& error) {
    if (life.expired() || error)
      return;
    send();
    FDelayed.erase(timer);
  });
}
