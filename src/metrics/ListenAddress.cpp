/*
 * Splits the text at its last colon and builds a TCP endpoint from the two halves. The host is
 * parsed before the port, so when both are wrong the exception gives the host's reason.
 */
#include "metrics/ListenAddress.h"

#include <charconv>
#include <stdexcept>
#include <string>

std::optional<boost::asio::ip::tcp::endpoint> ParseListenAddress(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  auto refuse = [&](const char* why) -> std::invalid_argument {
    std::string message(1, '\'');
    message.append(text).append("' is not an IP address and port: ").append(why);
    return std::invalid_argument(message);
  };
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    throw refuse("expected host:port");
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  // "[::1]:5725" gives the host "[::1]", which is parsed as "::1"; the flag remembers the brackets
  // for the check against the address family.
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed)
    host = host.substr(1, host.size() - 2);

  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec || host.empty())
    throw refuse("the host must be an IP address");
  // Without brackets the last colon of an IPv6 address would be taken for the port's.
  if (address.is_v6() != bracketed)
    throw refuse("an IPv6 address goes in brackets, and only one does");

  unsigned value = 0;
  // from_chars takes neither blanks nor a sign, and comparing end refuses a tail as in "80x". The
  // value is wider than 16 bits, so 65536 is read whole and then refused.
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535)
    throw refuse("the port must be a number from 0 to 65535");
  return boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(value));
}
