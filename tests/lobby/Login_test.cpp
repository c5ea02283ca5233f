/*
 * Checks logins from the client's first line to their traces in the user list, chat history,
 * statistics and daily access file. An accepted login answers in a fixed order: chat replay if
 * asked for, status list, arrival, version, address; the status list and the arrival also go to
 * the other users. A refused one gets a single message but is still recorded. The clock is set by
 * hand, so the expected times are exact, and moving it between two steps shows which step wrote
 * which line. The later tests cover the access file across a missing directory, midnight and a
 * restart.
 */
#include "config/Texts.h"
#include "lobby/LobbyTexts.h"
#include "lobby/Lobby.h"
#include "lobby/LoginSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {
// Held as a std::string so that the expected lines can be joined with +.
const std::string kConnected(kHasConnected);
}

// Bob is there to separate what is broadcast from what the newcomer alone receives.
TEST(Login, SendsReplayStatusArrivalVersionAndAddressInOrder) {
  TLoginServer server;
  server.Probe().Lobby().AddChatLine("first");
  // Quotes inside a chat line are replayed unescaped, as the expected LogString shows.
  server.Probe().Lobby().AddChatLine("say \"hi\"");
  TTestClient bob(server, server.LobbyPort());
  bob.Login("Bob");
  // Alice's lines now carry second 30 and Bob's second 09, so the two cannot be confused.
  server.FClock.FTime.FSecond = 30;

  TTestClient alice(server, server.LobbyPort());
  // Status 対戦希望 (wants a duel), wait NG, five lines of chat asked for, three there.
  alice.SendMessage("Alice,NewUser,\x91\xce\x90\xed\x8a\xf3\x96\x5d,WaitNG,5");
  // The count 2 is followed by four fields for each user: name, address, status and wait flag.
  const std::string status = "Admin,AllStatus,2,Bob,127.0.0.1, ,WaitOK,Alice,127.0.0.1,\x91\xce\x90\xed\x8a\xf3\x96\x5d,WaitNG,</END>";
  // Two added lines and Bob's arrival make three. Alice's own arrival is not among them, so the
  // replay must be taken before that line joins the history.
  EXPECT_EQ(alice.ReadLine(),
            "Admin,LogString,3,\"first (12/16 14:07:09)\",\"say \"hi\" (12/16 14:07:09)\",\"Bob" + kConnected +
                " (12/16 14:07:09)\",</END>");
  EXPECT_EQ(alice.ReadLine(), status);
  EXPECT_EQ(alice.ReadLine(), "Admin,ConnectUser,Alice,\"(12/16 14:07:30)\",</END>");
  EXPECT_EQ(alice.ReadLine(), "Admin,ServerVersion,2,123,</END>");
  EXPECT_EQ(alice.ReadLine(), "Admin,IPAddressCheck,127.0.0.1,</END>");
  EXPECT_TRUE(alice.Silent());

  // Bob gets neither replay nor version nor address; those go to the newcomer only.
  EXPECT_EQ(bob.ReadLine(), status);
  EXPECT_EQ(bob.ReadLine(), "Admin,ConnectUser,Alice,\"(12/16 14:07:30)\",</END>");
  EXPECT_TRUE(bob.Silent());

  // The last field, the host name, is empty because TLoginServer turns lookups off.
  EXPECT_EQ(ReadWholeFile(kToday), "14:07:09,Bob,127.0.0.1,\r\n14:07:30,Alice,127.0.0.1,\r\n");
  const auto& history = server.Probe().ChatHistory();
  // Two added lines and two arrivals; index 3 is therefore Alice's.
  ASSERT_EQ(history.Count(), 4u);
  EXPECT_EQ(history.Line(3), "Alice" + kConnected + " (12/16 14:07:30)");
  EXPECT_TRUE(server.FErrors.empty());
}

TEST(Login, ReplaysTheLastWholeLinesOfTheChat) {
  struct TRow {
    int HistoryLines;
    // Kept as text because the count may be written in hex, with a leading $.
    std::string Wanted;
    std::string Replay;  // empty: no replay message, the status list comes first
    const char* Why;
  };
  // With l0, l1 and l2 in the history, a wish for 2 gives l1 and l2. A wish for more than there is
  // gives all three, and the leading number is the count sent, not the count asked for.
  const TRow rows[] = {
      {3, "5", "Admin,LogString,3,\"l0 (12/16 14:07:09)\",\"l1 (12/16 14:07:09)\",\"l2 (12/16 14:07:09)\",</END>", "fewer lines than asked"},
      {3, "2", "Admin,LogString,2,\"l1 (12/16 14:07:09)\",\"l2 (12/16 14:07:09)\",</END>", "the last two, oldest first"},
      {0, "5", "Admin,LogString,0,</END>", "empty history: the count 0 and nothing more"},
      {3, "0", "", "0 asks for none"},
      {3, "-1", "", "a negative count asks for none"},
      {3, "$7FFFFFFF", "Admin,LogString,3,\"l0 (12/16 14:07:09)\",\"l1 (12/16 14:07:09)\",\"l2 (12/16 14:07:09)\",</END>", "the largest count, in hex"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    TLoginServer server;
    for (int i = 0; i < row.HistoryLines; ++i)
      server.Probe().Lobby().AddChatLine("l" + std::to_string(i));
    TTestClient client(server, server.LobbyPort());
    client.SendMessage("Carol,NewUser, ,WaitOK," + row.Wanted);
    if (!row.Replay.empty()) {
      EXPECT_EQ(client.ReadLine(), row.Replay);
    }
    // Where no replay is expected this is the first line read, so a stray LogString would fail
    // here.
    EXPECT_EQ(client.ReadLine(), "Admin,AllStatus,1,Carol,127.0.0.1, ,WaitOK,</END>");
  }
}

// Each login asks for three lines of chat, so the silence after the refusal also shows that a
// refused client gets no replay.
TEST(Login, RefusedAttemptsGetOneMessageAndAreRecorded) {
  struct TRow {
    std::string Login;
    std::string Reply;
    const char* Why;
  };
  const TRow rows[] = {
      {"Dave,NewUser, ,WaitOK,3", "Admin,AccessDeny,</END>", "the deny list names the address range"},
      {"Bob,NewUser, ,WaitOK,3", "Admin,AlreadyConnectName,Bob,</END>", "the name is in use"},
      {"Admin,NewUser, ,WaitOK,3", "Admin,AccessDeny,</END>", "the server's own sender name"},
      {"\"x,Admin,AccessDeny\",NewUser, ,WaitOK,3", "Admin,AccessDeny,</END>", "a quoted name with commas"},
      {"a\"b,NewUser, ,WaitOK,3", "Admin,AccessDeny,</END>", "a name holding a quote"},
      {"\"a b\",NewUser, ,WaitOK,3", "Admin,AccessDeny,</END>", "a quoted name with a blank"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    TLoginServer server;
    TTestClient bob(server, server.LobbyPort());
    bob.Login("Bob");
    // The entries are set only after Bob is in: he comes from the same address range and would be
    // refused as well.
    if (row.Login.starts_with("Dave"))
      server.Probe().Lobby().SetDenyEntries({"", "10.0.0.", "127.0.0."});
    TTestClient client(server, server.LobbyPort());
    client.SendMessage(row.Login);
    EXPECT_EQ(client.ReadLine(), row.Reply);
    EXPECT_TRUE(client.Silent());
    EXPECT_TRUE(bob.Silent()) << "nobody else hears of it";
    EXPECT_EQ(server.Probe().UserList().Count(), 1);
    EXPECT_EQ(server.Form().ServerSocket().ConnectionCount(), 2u) << "the connection stays open";
    const std::string file = ReadWholeFile(kToday);
    // One line for Bob and one for the refused attempt.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    EXPECT_TRUE(file.ends_with(",127.0.0.1,\r\n"));
    EXPECT_TRUE(server.FErrors.empty());
    // Counted once, under its own outcome.
    const TLobbyStats& stats = server.Probe().Lobby().Stats();
    EXPECT_EQ(stats.FLoginsOk, 1u);
    EXPECT_EQ(stats.FLoginsDenied, row.Login.starts_with("Dave") ? 1u : 0u);
    EXPECT_EQ(stats.FLoginsDuplicate, row.Login.starts_with("Bob") ? 1u : 0u);
    // The remaining rows are refused for the name itself. For "Admin" the denied and duplicate
    // counts are both 0, so this count must be 1; for Bob's row the duplicate count is 1, so it
    // must be 0.
    EXPECT_EQ(stats.FLoginsRefusedName, stats.FLoginsDenied + stats.FLoginsDuplicate == 0 ? 1u : 0u);
  }
}

// One connection can carry several users, so a user must not be taken for its connection. A name
// in use is refused even to the connection that holds it.
TEST(Login, TheSameConnectionLogsInAgainOnlyUnderAnotherName) {
  TLoginServer server;
  TTestClient client(server, server.LobbyPort());
  client.Login("Bob");
  client.SendMessage("Bob,NewUser, ,WaitOK,0");
  EXPECT_EQ(client.ReadLine(), "Admin,AlreadyConnectName,Bob,</END>");
  client.SendMessage("Bob2,NewUser, ,WaitOK,0");
  // Both users are listed with the same address, as they share the connection.
  EXPECT_EQ(client.ReadLine(), "Admin,AllStatus,2,Bob,127.0.0.1, ,WaitOK,Bob2,127.0.0.1, ,WaitOK,</END>");
  EXPECT_EQ(server.Probe().UserList().Count(), 2);
}

TEST(Login, FiveAndSevenFieldLoginsGiveTheIntegerErrorAndNothingElse) {
  const std::string notAnInteger = FormatText(kNotAnInteger, "</END>");
  TLoginServer server;
  TTestClient client(server, server.LobbyPort());
  // Seven fields: field 6 is the terminator; nothing is recorded, and the valid login
  // later in the same read is abandoned with the rest of that read.
  client.Send("Eve,NewUser, ,WaitOK,0,item,</END>\r\nEve,NewUser, ,WaitOK,0,</END>\r\n");
  EXPECT_TRUE(client.Silent());
  EXPECT_EQ(server.FErrors, std::vector<std::string>{notAnInteger});
  // The bad item count stops the login before it is recorded, so not even the file is created.
  EXPECT_FALSE(std::filesystem::exists(kToday));

  // Five fields: field 4 is the terminator; the attempt is recorded, then the error.
  client.SendMessage("Eve,NewUser, ,WaitOK");
  EXPECT_TRUE(client.Silent());
  // The errors add up on the one server: the first is from the seven-field login, the second from
  // this one.
  EXPECT_EQ(server.FErrors, (std::vector<std::string>{notAnInteger, notAnInteger}));
  EXPECT_EQ(ReadWholeFile(kToday), "14:07:09,Eve,127.0.0.1,\r\n");
  EXPECT_EQ(server.Probe().UserList().Count(), 0);
}

// Passing false keeps the fixture from creating the directory. A login whose record cannot be
// written must not create a user.
TEST(Login, WithoutTheLogDirectoryNobodyLogsInUntilItExists) {
  TLoginServer server({}, false);
  TTestClient client(server, server.LobbyPort());
  client.SendMessage("Fay,NewUser, ,WaitOK,0");
  EXPECT_TRUE(client.Silent());
  EXPECT_EQ(server.FErrors, std::vector<std::string>{FormatText(kCannotCreateFile, kToday)});
  EXPECT_EQ(server.Probe().UserList().Count(), 0);
  EXPECT_FALSE(std::filesystem::exists("log")) << "the server never creates it";

  std::filesystem::create_directory("log");
  server.FClock.FTime.FSecond = 10;
  client.Login("Fay");
  EXPECT_EQ(server.Probe().UserList().Count(), 1);
  // The failed attempt of second 09 was kept in memory and is written along with the one of second
  // 10, in order.
  EXPECT_EQ(ReadWholeFile(kToday), "14:07:09,Fay,127.0.0.1,\r\n14:07:10,Fay,127.0.0.1,\r\n") << "the gathered lines";
}

// The second login is refused because Gus is still in, but a refused attempt is recorded too, and
// that is enough to change the file.
TEST(Login, TheFirstAttemptAfterMidnightStartsANewFile) {
  TLoginServer server;
  server.FClock.FTime = {2026, 12, 16, 23, 59, 59};
  TTestClient client(server, server.LobbyPort());
  client.Login("Gus");
  server.FClock.FTime = {2026, 12, 17, 0, 0, 1};
  client.SendMessage("Gus,NewUser, ,WaitOK,0");
  EXPECT_EQ(client.ReadLine(), "Admin,AlreadyConnectName,Gus,</END>");
  EXPECT_EQ(ReadWholeFile(kToday), "23:59:59,Gus,127.0.0.1,\r\n");
  EXPECT_EQ(ReadWholeFile("log/access_2026_12_17.txt"), "00:00:01,Gus,127.0.0.1,\r\n");
  // The list in memory starts afresh with the new day; the attempt of the day before remains only
  // in its file.
  EXPECT_EQ(server.Probe().Lobby().AccessLog().size(), 1u);
}

TEST(Login, ARestartOnTheSameDayGoesOnWithTheDaysFile) {
  TLoginServer server;
  // Stands for what an earlier run left behind; it has to be there before LoadAccessLog reads it.
  std::ofstream(kToday, std::ios::binary) << "09:00:00,Old,10.1.2.3,\r\n";
  server.Probe().Lobby().LoadAccessLog();
  TTestClient client(server, server.LobbyPort());
  client.Login("Hal");
  EXPECT_EQ(ReadWholeFile(kToday), "09:00:00,Old,10.1.2.3,\r\n14:07:09,Hal,127.0.0.1,\r\n");
  // The loaded line and Hal's. Without the load, the old line would not be in the list that the
  // file is written from.
  EXPECT_EQ(server.Probe().Lobby().AccessLog().size(), 2u);

  // An unreadable day's file leaves the list empty: the next attempt rewrites the file.
  TLoginServer other;
  // A directory under the file's name cannot be read as a file, whatever the permissions.
  std::filesystem::create_directory(kToday);
  other.Probe().Lobby().LoadAccessLog();
  EXPECT_TRUE(other.Probe().Lobby().AccessLog().empty());
  // The day is set even though nothing could be read, so the empty list still belongs to today.
  EXPECT_EQ(other.Probe().Lobby().AccessLogDay(), other.FClock.FTime.DayNumber());
}

TEST(Login, AClientThatLeavesDuringItsLoginIsAnnouncedAsGone) {
  TLoginServer server;
  TTestClient bob(server, server.LobbyPort());
  bob.Login("Bob");
  TTestClient ivy(server, server.LobbyPort());
  // The login and the close arrive together: the read runs the login, then the
  // departure follows in the same event.
  const std::string login = "Ivy,NewUser, ,WaitOK,0,</END>\r\n";
  // Written straight to the socket and checked to have gone out whole, since a login cut short
  // would not be run. MSG_NOSIGNAL makes a closed peer an error return instead of a signal.
  ASSERT_EQ(::send(ivy.Fd(), login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
  ivy.Close();
  // Bob hears the full arrival before the departure, so each ConnectUser he sees has its
  // DisconnectUser.
  EXPECT_EQ(bob.ReadLine(), "Admin,AllStatus,2,Bob,127.0.0.1, ,WaitOK,Ivy,127.0.0.1, ,WaitOK,</END>");
  EXPECT_EQ(bob.ReadLine(), "Admin,ConnectUser,Ivy,\"(12/16 14:07:09)\",</END>");
  EXPECT_EQ(bob.ReadLine(), "Admin,DisconnectUser,Ivy,\"(12/16 14:07:09)\",</END>");
  // After the departure the remaining users are sent again, here Bob alone.
  EXPECT_EQ(bob.ReadLine(), "Admin,UpdateStatus,1,Bob,127.0.0.1, ,WaitOK,</END>");
  EXPECT_EQ(server.Probe().UserList().Count(), 1);
}
