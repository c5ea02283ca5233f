#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace boost::asio::ip {
class address;
}

/// The address of a connection's peer, IPv4 or IPv6, or none (the peer was gone before it
/// could be read). A v4-mapped IPv6 address is held as the IPv4 address it maps. The key
/// of every per-address count, rate and cache; compared and hashed by value.
class TPeerAddress {
public:
  enum class TFamily : unsigned char { kNone, kV4, kV6 };

  TPeerAddress() = default;
  /// From Asio's form of an address, v4-mapped ones unmapped.
  static TPeerAddress FromIp(const boost::asio::ip::address& address);
  /// From text: dotted IPv4 or IPv6; none for anything else.
  static TPeerAddress Parse(std::string_view text);
  /// An IPv4 address from its number in host byte order (tests and the resolver).
  static TPeerAddress FromV4(std::uint32_t hostOrder);

  TFamily Family() const { return FFamily; }
  bool IsV4() const { return FFamily == TFamily::kV4; }
  bool Empty() const { return FFamily == TFamily::kNone; }
  /// The IPv4 address in host byte order; 0 unless IsV4().
  std::uint32_t V4() const;
  /// The dotted form the lobby sends and logs: dotted decimal for IPv4, empty for an
  /// IPv6 peer or none (the lobby's messages and files have only ever held IPv4).
  std::string DottedV4() const;
  /// Printable for the operator and the logs: dotted IPv4, IPv6 text, or empty.
  std::string ToString() const;

  friend bool operator==(const TPeerAddress&, const TPeerAddress&) = default;
  std::size_t Hash() const;

private:
  TFamily FFamily = TFamily::kNone;
  /// IPv4 in the first four bytes (network order), IPv6 in all sixteen; zero beyond.
  std::array<unsigned char, 16> FBytes{};
};

template <>
struct std::hash<TPeerAddress> {
  std::size_t operator()(const TPeerAddress& address) const noexcept { return address.Hash(); }
};
