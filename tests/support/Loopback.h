#pragma once
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

/// Starts a non-blocking connect to 127.0.0.1:port, from sourceAddress when one is given
/// (another loopback address, so the server sees another peer); returns the socket.
inline int ConnectLoopback(std::uint16_t port, const std::string& sourceAddress = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!sourceAddress.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, sourceAddress.c_str(), &local.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      ADD_FAILURE() << "cannot bind the client to " << sourceAddress << ": " << std::strerror(errno);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    ADD_FAILURE() << "connect failed: " << std::strerror(errno);
  return fd;
}
