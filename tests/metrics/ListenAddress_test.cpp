/*
 * Checks how ParseListenAddress reads a listener's "host:port" text. There are three outcomes: an
 * endpoint, an invalid_argument that quotes the refused text, or an empty optional for an empty
 * text.
 */
#include "metrics/ListenAddress.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ListenAddress, ReadsHostAndPortOrRefusesWithTheText) {
  struct TCase {
    const char* text;
    const char* address;  // null: refused
    unsigned port;
    const char* why;
  };
  // "::1:5725" is refused because it is also a valid IPv6 address by itself, so the port cannot be
  // told apart. Port 0 is kept as 0 here; choosing a free port is left to the bind.
  const TCase cases[] = {
      {"127.0.0.1:5725", "127.0.0.1", 5725, "the default"},
      {"0.0.0.0:9100", "0.0.0.0", 9100, "every interface, when the operator says so"},
      {"10.1.2.3:0", "10.1.2.3", 0, "port 0 picks a free one"},
      {"127.0.0.1:065535", "127.0.0.1", 65535, "the highest port, leading zero"},
      {"[::1]:5725", "::1", 5725, "IPv6 in brackets"},
      {"::1:5725", nullptr, 0, "IPv6 without brackets is ambiguous"},
      {"[127.0.0.1]:5725", nullptr, 0, "brackets are for IPv6 only"},
      {"127.0.0.1", nullptr, 0, "no port"},
      {"127.0.0.1:", nullptr, 0, "an empty port"},
      {":5725", nullptr, 0, "an empty host"},
      {"127.0.0.1:65536", nullptr, 0, "a port too high"},
      {"127.0.0.1:-1", nullptr, 0, "a negative port"},
      {"127.0.0.1:+80", nullptr, 0, "a sign"},
      {"127.0.0.1:80 ", nullptr, 0, "trailing space"},
      {"127.0.0.1:99999999999", nullptr, 0, "a port past the integer"},
      {"localhost:5725", nullptr, 0, "host names are not looked up"},
      {"127.0.0.256:5725", nullptr, 0, "not an address"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.why);
    if (!c.address) {
      // Only invalid_argument is caught, so a refusal by another exception type, say out_of_range
      // for the port past the integer, fails the test.
      try {
        ParseListenAddress(c.text);
        ADD_FAILURE() << c.text << " was accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << "the message names the text: " << error.what();
      }
      continue;
    }
    auto endpoint = ParseListenAddress(c.text);
    ASSERT_TRUE(endpoint.has_value());
    // The address is compared as the library prints it, so IPv6 comes back without its brackets.
    EXPECT_EQ(endpoint->address().to_string(), c.address);
    EXPECT_EQ(endpoint->port(), c.port);
  }
  EXPECT_FALSE(ParseListenAddress("").has_value()) << "empty: no listener";
}

}  // namespace
