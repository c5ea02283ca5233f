#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string_view>

/// Reads the metrics listener's "host:port": an IPv4 address, or an IPv6 address in
/// brackets ("[::1]:5725"), and a port of 0 to 65535 (0 picks a free one). An empty text
/// means no listener. Host names are refused, so starting never waits on a lookup.
/// Throws std::invalid_argument naming the text when it is none of these.
std::optional<boost::asio::ip::tcp::endpoint> ParseListenAddress(std::string_view text);
