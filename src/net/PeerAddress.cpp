/*
 * Turns Asio addresses, text and numbers into one value form for IPv4 and IPv6, and back into
 * numbers and text. Parse and FromV4 go through FromIp, so a peer gets the same bytes whichever
 * way it came in; equality and Hash rely on that.
 */
#include "net/PeerAddress.h"

#include <boost/asio/ip/address.hpp>

#include <cstring>

namespace asio = boost::asio;

TPeerAddress TPeerAddress::FromIp(const asio::ip::address& ip) {
  asio::ip::address address = ip;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  TPeerAddress result;
  if (address.is_v4()) {
    result.FFamily = TFamily::kV4;
    const auto bytes = address.to_v4().to_bytes();
    // Fills four of the sixteen bytes. The rest must stay zero, as comparison and Hash cover all
    // sixteen.
    std::memcpy(result.FBytes.data(), bytes.data(), bytes.size());
  } else if (address.is_v6()) {
    result.FFamily = TFamily::kV6;
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(result.FBytes.data(), bytes.data(), bytes.size());
  }
  return result;
}

TPeerAddress TPeerAddress::Parse(std::string_view text) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(text), ec);
  return ec ? TPeerAddress{} : FromIp(address);
}

TPeerAddress TPeerAddress::FromV4(std::uint32_t hostOrder) { return FromIp(asio::ip::address_v4(hostOrder)); }

std::uint32_t TPeerAddress::V4() const {
  if (!IsV4())
    return 0;
  // Widened before the shift, as a byte of 128 or more shifted by 24 would land in the sign bit of
  // an int. Bytes 1, 2, 3, 4 give 0x01020304.
  return std::uint32_t{FBytes[0]} << 24 | std::uint32_t{FBytes[1]} << 16 | std::uint32_t{FBytes[2]} << 8 | FBytes[3];
}

std::string TPeerAddress::DottedV4() const { return IsV4() ? asio::ip::address_v4(V4()).to_string() : std::string(); }

std::string TPeerAddress::ToString() const {
  if (FFamily != TFamily::kV6)
    return DottedV4();
  asio::ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), FBytes.data(), bytes.size());
  return asio::ip::address_v6(bytes).to_string();
}

std::size_t TPeerAddress::Hash() const {
  // FNV-1a over the family and the bytes: cheap, and spreads neighbouring addresses.
  std::size_t hash = 1469598103934665603ull;
  auto mix = [&](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
  // Tells an IPv4 address from an IPv6 one whose sixteen bytes are the same.
  mix(static_cast<unsigned char>(FFamily));
  for (const unsigned char byte : FBytes)
    mix(byte);
  return hash;
}
