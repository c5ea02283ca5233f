/*
 * Checks how the lobby joins messages from a byte stream, where one send may carry part of a line
 * or several lines. A login is cut at successive positions, two clients send overlapping halves, a
 * failing line sits between others, and one line never ends. Unfinished input belongs to its
 * connection, so the tests watch replies, the user list and the connection count.
 */
#include "support/ServerFixture.h"
#include "lobby/Lobby.h"
#include "lobby/LoginSupport.h"

#include <gtest/gtest.h>

namespace {

// Reads the replies to a login up to the address message; returns how many lines came.
int ReadLoginReplies(TTestClient& client, std::string& status) {
  // A login is answered with four lines, the address message last. A timeout also ends the loop
  // and counts as a line; eight lines without either give -1.
  for (int lines = 1; lines <= 8; ++lines) {
    std::string line = client.ReadLine();
    if (line.rfind("Admin,AllStatus,", 0) == 0)
      status = line;
    if (line.rfind("Admin,IPAddressCheck,", 0) == 0 || line == "<timeout>")
      return lines;
  }
  return -1;
}

TEST(LobbyReassembly, AMessageSplitAnywhereIsHandledOnceAndWhole) {
  TServerFixture server;
  std::filesystem::create_directory("log");
  // More clients and logins than one address may open and make by default, all from 127.0.0.1.
  server.Probe().Settings().FLimits.FMaxConnectionsPerAddress = 64;
  server.Probe().Settings().FLimits.FLoginRate = 1000;
  server.Probe().Settings().FLimits.FConnectRate = 1000;
  server.Form().ApplyLimits();
  server.OpenListeners();
  std::vector<std::unique_ptr<TTestClient>> clients;
  const std::string name = "Split";
  // With a two-digit number the message is 35 bytes, so the last cut, 34, falls between \r and \n.
  // Each round adds one user, numbered after its cut.
  for (std::size_t at = 1; at < 35; ++at) {
    std::string message = name + std::to_string(at) + ",NewUser, ,WaitOK,0,</END>\r\n";
    SCOPED_TRACE(at);
    auto& client = clients.emplace_back(std::make_unique<TTestClient>(server, server.LobbyPort()));
    client->Send(message.substr(0, at));
    // A piece that already ends with the terminator field is a complete message.
    bool completeAlready = at >= message.size() - 2;
    // From cut 33 on, the first piece includes </END> and the user is already registered; before
    // that, only the earlier rounds' users count.
    EXPECT_EQ(server.Probe().UserList().Count(), static_cast<int>(at - (completeAlready ? 0 : 1)));
    client->Send(message.substr(at));
    std::string status;
    EXPECT_EQ(ReadLoginReplies(*client, status), 4);
    EXPECT_EQ(server.Probe().UserList().Count(), static_cast<int>(at));
    EXPECT_EQ(server.Probe().UserList().GetUser(static_cast<int>(at - 1))->GetName(), name + std::to_string(at));
    // What follows an already complete piece, "\r\n" or just "\n", must not bring a further reply.
    EXPECT_TRUE(client->Silent(5ms));
    // Earlier users drop what the newcomer caused.
    for (auto& earlier : clients)
      if (earlier != client)
        earlier->ReadRaw(1, 1ms);
  }
}

TEST(LobbyReassembly, TwoClientsInterleavingHalvesNeverMix) {
  TServerFixture server;
  std::filesystem::create_directory("log");
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  // The cut falls inside WaitOK; with one buffer for both clients, Bob's line would be glued to
  // this half.
  a.Send("Alice,NewUser, ,Wa");
  b.Send("Bob,NewUser, ,WaitOK,0,</END>\r\n");
  a.Send("itOK,0,</END>\r\n");
  std::string status;
  EXPECT_EQ(ReadLoginReplies(b, status), 4);
  EXPECT_EQ(ReadLoginReplies(a, status), 4);
  // Bob is listed first because his login was completed first.
  EXPECT_EQ(status, "Admin,AllStatus,2,Bob,127.0.0.1, ,WaitOK,Alice,127.0.0.1, ,WaitOK,</END>");
  EXPECT_EQ(server.Probe().UserList().FindByName("Alice")->GetSocket(), a.ServerSide());
  EXPECT_EQ(server.Probe().UserList().FindByName("Bob")->GetSocket(), b.ServerSide());
}

TEST(LobbyReassembly, AFailingMessageKeepsWhatEarlierLinesCarried) {
  TLoginServer server;
  TTestClient client(server, server.LobbyPort());
  // The count "abc" fails the second login: "lost" after it is neither handled nor kept.
  client.Send("Ann,NewUser,x,WaitOK\r\nBad,NewUser,x,WaitOK,0,i,abc,</END>\r\nlost");
  EXPECT_TRUE(client.Silent());
  EXPECT_EQ(server.FErrors.size(), 1u);
  // Joined to the kept first line this gives Ann,NewUser,x,WaitOK,0,</END>; a kept "lost" would
  // stand between WaitOK and the 0.
  client.Send(",0,</END>\r\n");
  EXPECT_TRUE(client.ReadLine().starts_with("Admin,AllStatus,1,Ann,"));
  EXPECT_EQ(server.Probe().UserList().Count(), 1);
}

}  // namespace

namespace {

TEST(LobbyConnection, EndlessLineIsCutOffAtTheCarryOverBound) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient flood(server, server.LobbyPort()), other(server, server.LobbyPort());
  server.Register(other, "Other");
  const std::string chunk(64 * 1024, 'a');
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    flood.Send(chunk);
    // Two clients are connected, so a count of 1 means one was dropped. The loop gives up after 40
    // chunks, 2.5 MiB.
    closed = server.Form().ServerSocket().ConnectionCount() == 1;
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(flood.ClosedByServer());
  EXPECT_TRUE(other.Silent()) << "a connection that never logged in goes unannounced";
  // Dropping the connection must also release the partial line held for it.
  EXPECT_EQ(server.Probe().Lobby().CarriedBytes(), 0u);
}

}  // namespace
