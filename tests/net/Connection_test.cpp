#include "support/ServerFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(LobbyConnection, EndlessLineIsCutOffAtTheCarryOverBound) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient flood(server, server.LobbyPort()), other(server, server.LobbyPort());
  other.Register("Other");
  const std::string chunk(64 * 1024, 'a');
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    flood.Send(chunk);
    closed = server.Form().ServerSocket().ConnectionCount() == 1;
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(flood.ClosedByServer());
  EXPECT_EQ(other.ReadLine(), "Admin,UpdateStatus,1,Other,127.0.0.1, ,WaitOK,</END>");
  EXPECT_TRUE(server.Form().FRecvRest.empty());
}

TEST(Listener, ClosingDropsEveryConnectionSilently) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  a.Register("A");
  b.Register("B");
  server.RunEvent([&] { server.Form().CloseServerSocket(); });
  EXPECT_TRUE(a.ClosedByServer());
  EXPECT_TRUE(b.ClosedByServer());
  // No departure handling: the registry is untouched and nothing was announced.
  EXPECT_EQ(server.Form().FUserList.Count(), 2);
  EXPECT_EQ(server.Form().FChatHistory.Count(), 0u);
}

TEST(Listener, PortInUseFailsWithAnError) {
  TServerFixture first;
  first.OpenListeners();
  TServerFixture second([&](TServerOptions& options) { options.FLobbyPort = first.LobbyPort(); });
  // Address reuse lets a restarted server bind past TIME_WAIT, not past a live listener.
  EXPECT_THROW(second.Form().OpenServerSocket(), std::runtime_error);
  EXPECT_FALSE(second.Form().ServerSocket().Active());
}

}  // namespace
