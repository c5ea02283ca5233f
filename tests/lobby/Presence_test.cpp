/*
 * Sends chat and status messages to a running server and checks the line the clients receive, the
 * silence of those who should get nothing, and the server's own state read through its probe. The
 * tests log users in, drain the login traffic, then send one message at a time. Chat is tied to
 * the sending connection's own user and bounded in bytes, while a status change is broadcast only
 * when the status code differs.
 */
#include "support/LobbyUsers.h"

#include <gtest/gtest.h>

namespace {

// Whole lines can be compared only because the time the server stamps is constant in these tests.
constexpr const char* kStamp = "\"(12/16 14:07:09)\"";
constexpr const char* kBreak = "\x8b\x78\x8c\x65";          // 休憩 taking a break
constexpr const char* kWantsDuel = "\x91\xce\x90\xed\x8a\xf3\x96\x5d";  // 対戦希望 wants a duel

TEST(Chat, IsLoggedAndBroadcastWithQuotesUndoubled) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), stranger(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b});
  // The history may already hold lines, so the checks count from here and expect the chat line at
  // this index.
  const std::size_t arrivals = server.Probe().ChatHistory().Count();
  // The client doubles the quote inside its quoted field; the server sends it back single.
  a.SendMessage("A,Chat,\"he said \"\"hi\"\", ok\"");
  const std::string expected = std::string("A,ServerChat,\"he said \"hi\", ok\",") + kStamp + ",</END>";
  EXPECT_EQ(a.ReadLine(), expected);
  EXPECT_EQ(b.ReadLine(), expected);
  // This client is connected but never logged in: the broadcast reaches users, not every open
  // connection.
  EXPECT_TRUE(stranger.Silent());
  ASSERT_EQ(server.Probe().ChatHistory().Count(), arrivals + 1);
  EXPECT_EQ(server.Probe().ChatHistory().Line(arrivals), "A > he said \"hi\", ok (12/16 14:07:09)");
}

TEST(Chat, FromAnyoneButTheNamedUsersConnectionChangesNothing) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), stranger(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b});
  const std::size_t arrivals = server.Probe().ChatHistory().Count();
  // A refused message must leave no trace, neither a line to one of the three clients nor a
  // history entry, so the rows can share one server.
  const struct {
    TTestClient* From;
    const char* Message;
    const char* Why;
  } cases[] = {
      {&stranger, "A,Chat,hello", "a connection that has not logged in"},
      {&b, "A,Chat,hello", "field 0 names another user"},
      {&b, "Nobody,Chat,hello", "field 0 names nobody"},
      {&b, "a,Chat,hello", "names compare case-sensitively"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    row.From->SendMessage(row.Message);
    EXPECT_TRUE(a.Silent());
    EXPECT_TRUE(b.Silent());
    EXPECT_TRUE(stranger.Silent());
    EXPECT_EQ(server.Probe().ChatHistory().Count(), arrivals);
  }
}

TEST(Chat, LimitCountsBytesAgainstTwiceTheSetting) {
  // The text must stay strictly below twice the setting: 160 gives 320, so 319 bytes pass and 320
  // do not; 1 gives 2, so one ASCII letter passes and a two-byte character is refused. Twice
  // 2147483647 no longer fits a 32-bit int, hence that row.
  const struct {
    int Limit;
    std::size_t Bytes;
    bool Passes;
    const char* Why;
  } cases[] = {
      {160, 319, true, "one byte under twice the limit"},
      {160, 320, false, "exactly twice the limit"},
      {160, 321, false, "over"},
      {1, 1, true, "smallest limit, one byte"},
      {1, 2, false, "smallest limit, one full-width character"},
      {0, 5000, true, "0 means no limit"},
      {-5, 5000, true, "a negative limit means none"},
      {2147483647, 5000, true, "the largest limit does not overflow"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    TServerFixture server;
    server.OpenListeners();
    server.Probe().Settings().FCharLimit = row.Limit;
    TTestClient a(server, server.LobbyPort());
    LogIn(a, "A");
    Drain({&a});
    const std::size_t arrivals = server.Probe().ChatHistory().Count();
    // Full-width characters (あ), with one ASCII letter for an odd count.
    std::string text;
    // Only whole characters are added: 319 bytes take 159 pairs, which is 318, and the letter
    // below fills the last byte.
    for (std::size_t i = 0; i + 2 <= row.Bytes; i += 2)
      text += "\x82\xa0";
    if (row.Bytes % 2 == 1)
      text += "x";
    a.SendMessage("A,Chat," + text);
    if (row.Passes) {
      EXPECT_EQ(a.ReadLine(), "A,ServerChat,\"" + text + "\"," + kStamp + ",</END>");
      EXPECT_EQ(server.Probe().ChatHistory().Count(), arrivals + 1);
    } else {
      EXPECT_TRUE(a.Silent());
      EXPECT_EQ(server.Probe().ChatHistory().Count(), arrivals);
    }
  }
}

TEST(UserInfo, OnlyAChangeOfStatusCodeBroadcasts) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), stranger(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b});
  // The rows run in order on one server, each starting from the state the previous one left. The
  // third sets A to WaitOK and the fourth to WaitNG, which is the value read after the loop.
  const struct {
    TTestClient* From;
    std::string Message;
    const char* Expected;  // the one UpdateStatus everyone receives, or null for none
    const char* Why;
  } cases[] = {
      {&a, "A,UserInfo,\"\",WaitNG", nullptr, "only the wait word changes"},
      {&a, "A,UserInfo,other,WaitNG", nullptr, "another word of the same code"},
      {&a, std::string("A,UserInfo,") + kBreak + ",WaitOK",
       "Admin,UpdateStatus,2,A,127.0.0.1,\x8b\x78\x8c\x65,WaitOK,B,127.0.0.1, ,WaitOK,</END>", "the code changes"},
      {&a, std::string("B,UserInfo,") + kWantsDuel + ",WaitNG",
       "Admin,UpdateStatus,2,A,127.0.0.1,\x91\xce\x90\xed\x8a\xf3\x96\x5d,WaitNG,B,127.0.0.1, ,WaitOK,</END>",
       "field 0 is not read: the connection's user changes"},
      {&stranger, std::string("A,UserInfo,") + kBreak + ",WaitOK", nullptr, "a connection without a user"},
      {&a, "A,UserInfo", nullptr, "too few fields"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    row.From->SendMessage(row.Message);
    if (row.Expected != nullptr) {
      EXPECT_EQ(a.ReadLine(), row.Expected);
      EXPECT_EQ(b.ReadLine(), row.Expected);
    }
    // Once the expected line, if any, has been read, silence shows that it was the only one.
    EXPECT_TRUE(a.Silent());
    EXPECT_TRUE(b.Silent());
    EXPECT_TRUE(stranger.Silent());
  }
  // The quiet changes still took effect; the periodic list carries them.
  EXPECT_EQ(server.Probe().UserList().FindByName("A")->GetWaitText(), "WaitNG");
  // B still has the code of its blank login status, although the fourth row named B in field 0.
  EXPECT_EQ(server.Probe().UserList().FindByName("B")->GetStatus(), 3);
}

}  // namespace
