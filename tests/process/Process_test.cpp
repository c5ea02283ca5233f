// The real lobbyd binary on its fixed ports; these tests hold a lock against each other
// and against the browser tests.
#include "ProcessSupport.h"

namespace process {
namespace {

/// One GET to 127.0.0.1:port, everything the server sends until it closes; empty when
/// nothing answers within a few seconds.
std::string HttpGet(std::uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while (answer.size() < (1u << 20) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

TEST_F(LobbydProcess, ListensAndWritesTheTranscriptAtSigterm) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\n");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  EXPECT_TRUE(CanConnect(5722));
  EXPECT_TRUE(CanConnect(5724));
  // Without a MetricsAddress key the health check and the metrics are on loopback 5725.
  EXPECT_TRUE(HttpGet(5725, "/healthz").starts_with("HTTP/1.1 200 ")) << HttpGet(5725, "/healthz");
  EXPECT_NE(HttpGet(5725, "/metrics").find("\nlobbyd_users_online 0\n"), std::string::npos);
  EXPECT_EQ(lobbyd.Stop(), 0);
  int transcripts = 0;
  for (auto& entry : fs::directory_iterator(lobbyd.Dir() / "log"))
    if (entry.path().filename().string().starts_with("pelk_"))
      ++transcripts;
  EXPECT_EQ(transcripts, 1);
}

TEST_F(LobbydProcess, ABadVersionOpensNoPort) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=7x\r\n");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "7x"));
  EXPECT_FALSE(CanConnect(5722));
  EXPECT_FALSE(CanConnect(5724));
  EXPECT_FALSE(CanConnect(5725));
  EXPECT_EQ(lobbyd.Stop(), 0);
}

TEST_F(LobbydProcess, ALobbyPortInUseLeavesTheRelayClosed) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // A connection of an earlier test may linger in TIME_WAIT on the port; only a listener
  // should keep the server off it.
  int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5722);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\n");
  lobbyd.Start();
  EXPECT_TRUE(lobbyd.WaitForOutput("stderr.txt", "5722"));
  EXPECT_FALSE(CanConnect(5724));
  EXPECT_EQ(lobbyd.Stop(), 0);
  ::close(holder);
}

}  // namespace
}  // namespace process
