/*
 * Opens one lobby connection and checks that the server counts it, then pumps until closing drops
 * the count to zero.
 */
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

TEST(LobbySmoke, AcceptsAndClosesConnections) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient client(server, server.LobbyPort());
  EXPECT_EQ(server.Form().ServerSocket().ConnectionCount(), 1u);
  client.Close();
  EXPECT_TRUE(server.PumpUntil([&] { return server.Form().ServerSocket().ConnectionCount() == 0; }));
}
