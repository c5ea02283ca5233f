/*
 * Turns bytes into hex text and back through Boost.
 */
#include "base/HexText.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>

std::string HexOf(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(hex));
  return hex;
}

std::optional<std::string> BytesOfHex(std::string_view hex) {
  std::string bytes;
  try {
    // Throws at a bad digit or an odd length; bytes decoded before that are discarded. Empty text
    // gives an empty string, not nullopt.
    boost::algorithm::unhex(hex.begin(), hex.end(), std::back_inserter(bytes));
  } catch (const boost::algorithm::hex_decode_error&) {
    return std::nullopt;
  }
  return bytes;
}
