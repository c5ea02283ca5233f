// The real lobbyd binary on its fixed ports; these tests hold a lock against each other
// and against the browser tests.
#include "ProcessSupport.h"
#include "support/HttpGet.h"

namespace process {
namespace {

TEST_F(LobbydProcess, ListensAndWritesTheTranscriptAtSigterm) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\n");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  EXPECT_TRUE(CanConnect(5722));
  EXPECT_TRUE(CanConnect(5724));
  // Without a MetricsAddress key the health check and the metrics are on loopback 5725.
  EXPECT_TRUE(HttpGetWhole(5725, "/healthz").starts_with("HTTP/1.1 200 ")) << HttpGetWhole(5725, "/healthz");
  EXPECT_NE(HttpGetWhole(5725, "/metrics").find("\nlobbyd_users_online 0\n"), std::string::npos);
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
