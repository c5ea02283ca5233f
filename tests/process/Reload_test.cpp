// SIGHUP on the real binary: the deny list and the limits, nothing else.
#include "ProcessSupport.h"

namespace process {
namespace {

constexpr std::string_view kSettings = "SoftVersion=3\r\nDNSFlag=False\r\nMaxConnectionsPerAddress=2\r\n";

/// Sends SIGHUP and waits for the line that says what it reloaded.
::testing::AssertionResult Reload(TLobbyProcess& lobbyd, int nth) {
  lobbyd.Signal(SIGHUP);
  const bool said = WaitUntil([&] {
    const std::string err = lobbyd.Output("stderr.txt");
    std::size_t count = 0;
    for (std::size_t at = err.find("lobbyd: reloaded the deny list"); at != std::string::npos; at = err.find("lobbyd: reloaded the deny list", at + 1))
      ++count;
    return count >= static_cast<std::size_t>(nth);
  });
  if (said)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no reload line " << nth << ": " << lobbyd.Output("stderr.txt");
}

TEST_F(LobbydProcess, SighupAppliesANewDenyEntryToTheNextLogin) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings(kSettings);
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  TLineClient before(5722, "127.0.0.9");
  before.SendMessage("Dave,NewUser, ,WaitOK,0");
  EXPECT_EQ(before.ReadLine(), "Admin,AllStatus,1,Dave,127.0.0.9, ,WaitOK,</END>");

  WriteFile(lobbyd.Dir() / "AccessDeny.txt", "127.0.0.9\r\n");
  ASSERT_TRUE(Reload(lobbyd, 1));
  EXPECT_NE(lobbyd.Output("stderr.txt").find("lobbyd: reloaded the deny list (1 entries) and the limits"), std::string::npos);
  TLineClient denied(5722, "127.0.0.9");
  denied.SendMessage("Erin,NewUser, ,WaitOK,0");
  EXPECT_EQ(denied.ReadLine(), "Admin,AccessDeny,</END>");
  TLineClient other(5722, "127.0.0.10");
  other.SendMessage("Frank,NewUser, ,WaitOK,0");
  EXPECT_NE(other.ReadLine(), "Admin,AccessDeny,</END>") << "another address still logs in";
  EXPECT_EQ(lobbyd.Stop(), 0);
}

// The per-address cap shows which limits are in force: a bad value anywhere keeps them
// all; a good file puts them in force.
TEST_F(LobbydProcess, SighupKeepsTheOldLimitsOnABadValueAndSaysWhy) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings(kSettings);
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));

  lobbyd.WriteSettings("SoftVersion=3\r\nMaxConnectionsPerAddress=1\r\nMessageRate=fast\r\n");
  ASSERT_TRUE(Reload(lobbyd, 1));
  const std::string err = lobbyd.Output("stderr.txt");
  EXPECT_NE(err.find("kept the limits in force"), std::string::npos) << err;
  EXPECT_NE(err.find("error: " + (lobbyd.Dir() / "lobbyd.ini").string() + ":3: MessageRate: 'fast' is not a whole number from 1 to 100000"),
            std::string::npos)
      << err;
  {
    TLineClient first(5722, "127.0.0.7");
    TLineClient second(5722, "127.0.0.7");
    first.SendMessage("Gina,NewUser, ,WaitOK,0");
    EXPECT_FALSE(first.ReadLine().empty());
    second.SendMessage("Hank,NewUser, ,WaitOK,0");
    EXPECT_FALSE(second.ReadLine().empty()) << "two per address still";
  }

  lobbyd.WriteSettings("SoftVersion=3\r\nMaxConnectionsPerAddress=1\r\n");
  ASSERT_TRUE(Reload(lobbyd, 2));
  TLineClient first(5722, "127.0.0.8");
  first.SendMessage("Ivan,NewUser, ,WaitOK,0");
  EXPECT_FALSE(first.ReadLine().empty());
  TLineClient second(5722, "127.0.0.8");
  EXPECT_TRUE(second.ClosedByServer(3s)) << "one per address now";
  EXPECT_EQ(lobbyd.Stop(), 0);
}

// An appended line for a key the file already has does nothing (the first line wins):
// the operator hears so at start and at each reload, with both lines and the value in force.
TEST_F(LobbydProcess, AKeyGivenTwiceIsWarnedAtStartAndAtEachReload) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\nMessageRate=\r\nDNSFlag=False\r\nMessageRate=5\r\n");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  const std::string warning = "lobbyd: warning: " + (lobbyd.Dir() / "lobbyd.ini").string() +
                              ":4: MessageRate: given again: line 2 comes first and wins, so its value '' is in force and "
                              "this line's '5' is not\n";
  auto count = [&] {
    const std::string err = lobbyd.Output("stderr.txt");
    std::size_t found = 0;
    for (std::size_t at = err.find(warning); at != std::string::npos; at = err.find(warning, at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(count(), 1u) << lobbyd.Output("stderr.txt");
  ASSERT_TRUE(Reload(lobbyd, 1));
  EXPECT_EQ(count(), 2u) << lobbyd.Output("stderr.txt");
  EXPECT_EQ(lobbyd.Stop(), 0);
}

}  // namespace
}  // namespace process
