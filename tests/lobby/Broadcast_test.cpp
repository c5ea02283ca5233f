/*
 * Runs a real server and clients over sockets and checks what the other users see when the status
 * list goes out, when a user leaves, and when a write to one client fails or backs up. A departure
 * reaches the remaining users as two lines, DisconnectUser and then UpdateStatus with the shorter
 * list. Clients register first, because broadcasts go to registered users and a bare connection
 * gets none. ReadLine takes the next line, so the order of the expectations is part of what is
 * tested.
 */
#include "support/ServerFixture.h"
#include "lobby/Lobby.h"

#include <gtest/gtest.h>

namespace {

// Exact to the second, so these tests need the server's clock to stand at this moment. The quotes
// belong to the field on the wire; the chat history holds the time without them.
constexpr const char* kStamp = "\"(12/16 14:07:09)\"";

TEST(StatusBroadcast, ReachesEveryRegisteredUserAndNoOther) {
  // Short enough for the list to come by itself, and the 60ms of silence below spans three
  // intervals.
  TServerFixture server([](TServerOptions& options) { options.FStatusInterval = 20ms; });
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), stranger(server, server.LobbyPort());
  server.Register(a, "A", "\x8b\x78\x8c\x65", "WaitNG");
  server.Register(b, "B", "whatever", "WaitOK");
  // B registered with a text too, but while its state is WaitOK its field is a single blank; A's
  // text shows beside WaitNG.
  const std::string expected = "Admin,AllStatus,2,A,127.0.0.1,\x8b\x78\x8c\x65,WaitNG,B,127.0.0.1, ,WaitOK,</END>";
  EXPECT_EQ(a.ReadLine(), expected);
  EXPECT_EQ(b.ReadLine(), expected);
  EXPECT_TRUE(stranger.Silent(60ms));
}

TEST(Departure, AnnouncesTheUserThenTheNewStatus) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  server.Register(a, "A");
  server.Register(b, "B");
  b.Close();
  EXPECT_EQ(a.ReadLine(), std::string("Admin,DisconnectUser,B,") + kStamp + ",</END>");
  EXPECT_EQ(a.ReadLine(), "Admin,UpdateStatus,1,A,127.0.0.1, ,WaitOK,</END>");
  ASSERT_EQ(server.Probe().ChatHistory().Count(), 1u);
  EXPECT_EQ(server.Probe().ChatHistory().Line(0), "B\x82\xb3\x82\xf1\x82\xaa\x90\xd8\x92\x66\x82\xb5\x82\xdc\x82\xb5\x82\xbd (12/16 14:07:09)");
  EXPECT_EQ(server.Probe().UserList().Count(), 1);
}

TEST(Departure, OfAConnectionThatNeverLoggedInSendsNothing) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort());
  server.Register(a, "A");
  // Nobody's entry changes, so no list goes: not in a quiet lobby either.
  const struct {
    const char* Sent;
    const char* Why;
  } cases[] = {
      {"", "closes at once"},
      {"x,Chat,hello,</END>\r\nhalf a li", "sent messages and half a line"},
      {"A,NewUser, ,WaitOK,0,</END>\r\n", "its login was refused (the name is taken)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    TTestClient stranger(server, server.LobbyPort());
    stranger.Send(row.Sent);
    stranger.Close();
    ASSERT_TRUE(server.PumpUntil([&] { return server.Form().ServerSocket().ConnectionCount() == 1; }));
    EXPECT_TRUE(a.Silent());
  }
  EXPECT_EQ(server.Probe().ChatHistory().Count(), 0u);
}

TEST(Broadcast, AWriteFailingMidwayEndsInThatUsersDeparture) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), c(server, server.LobbyPort());
  server.Register(a, "A");
  server.Register(b, "B");
  server.Register(c, "C");
  // The reset reaches the server's socket before the server reads it: the write fails first.
  a.Reset();
  // The line is passed without its terminator, which the clients then see added. Both remaining
  // clients must get the whole line first and the departure after it, so A's failure does not cut
  // the broadcast short.
  server.RunEvent([&] { server.Probe().Lobby().BroadcastLine("Admin,Test"); });
  for (TTestClient* client : {&b, &c}) {
    EXPECT_EQ(client->ReadLine(), "Admin,Test,</END>");
    EXPECT_EQ(client->ReadLine(), std::string("Admin,DisconnectUser,A,") + kStamp + ",</END>");
    EXPECT_EQ(client->ReadLine(), "Admin,UpdateStatus,2,B,127.0.0.1, ,WaitOK,C,127.0.0.1, ,WaitOK,</END>");
    EXPECT_TRUE(client->Silent());
  }
  EXPECT_EQ(server.Probe().UserList().Count(), 2);
}

TEST(Broadcast, AClientThatStopsReadingIsClosedAtTheBound) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient slow(server, server.LobbyPort()), reader(server, server.LobbyPort());
  server.Register(slow, "Slow");
  server.Register(reader, "Reader");
  const std::string payload(60000, 'x');
  const std::string line = "Admin,Big," + payload + ",</END>";
  int sent = 0;
  bool slowGone = false;
  // Bounded: the queue bound plus the kernel's buffers is well under 400 such lines.
  for (; sent < 400 && !slowGone; ++sent) {
    server.RunEvent([&] { server.Probe().Lobby().BroadcastLine("Admin,Big," + payload); });
    // Reading each line keeps the reader's own queue from growing, so Slow alone runs into the
    // bound. It also means that the next line after the loop is the departure.
    EXPECT_EQ(reader.ReadLine(), line);
    slowGone = server.Probe().UserList().FindByName("Slow") == nullptr;
  }
  ASSERT_TRUE(slowGone);
  EXPECT_EQ(reader.ReadLine(), std::string("Admin,DisconnectUser,Slow,") + kStamp + ",</END>");
  EXPECT_EQ(reader.ReadLine(), "Admin,UpdateStatus,1,Reader,127.0.0.1, ,WaitOK,</END>");
  EXPECT_TRUE(slow.ClosedByServer());
}

}  // namespace
