/*
 * Finds a loopback port with no listener, and counts this process's descriptors so a test can
 * compare two moments.
 */
#include "directory/PostTestSupport.h"

#include <boost/asio/ip/tcp.hpp>

std::uint16_t RefusedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
  // Port 0 let the kernel choose; returning destroys the acceptor, which frees the port.
  return probe.local_endpoint().port();
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}
