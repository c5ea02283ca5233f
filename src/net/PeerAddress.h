#pragma once
#include <cstdint>
#include <string>

/// The IPv4 address of a connection's peer, as text and as a number.
struct TPeerAddress {
  /// Dotted decimal; empty when the peer is not an IPv4 (or v4-mapped) address.
  std::string FText;
  /// In network byte order; 0 when FText is empty.
  std::uint32_t FValue = 0;
};
