// The notifications a service manager gets, read from the datagram socket that the test
// names in NOTIFY_SOCKET as systemd would.
#include "NotifySocket.h"

namespace process {
namespace {

TEST_F(LobbydProcess, TellsTheServiceManagerReadyUsersWatchdogAndStopping) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\nDNSFlag=False\r\n");
  TNotifySocket manager(lobbyd.Dir() / "notify.sock");
  // Pings every 100 ms.
  TLaunch launch;
  launch.FEnvironment = {{"NOTIFY_SOCKET", manager.Path()}, {"WATCHDOG_USEC", "200000"}};
  launch.FWatchdogPid = true;
  lobbyd.Start(launch);
  ASSERT_TRUE(manager.WaitFor("READY=1")) << Joined(manager.Messages()) << lobbyd.Output("stderr.txt");
  EXPECT_TRUE(CanConnect(5722) && CanConnect(5724)) << "ready means both ports listen";

  ASSERT_TRUE(manager.WaitFor("STATUS=0 users online"));
  TLineClient carol(5722);
  carol.SendMessage("Carol,NewUser, ,WaitOK,0");
  ASSERT_FALSE(carol.ReadLine().empty());
  EXPECT_TRUE(manager.WaitFor("STATUS=1 users online")) << Joined(manager.Messages());
  TLineClient dave(5722, "127.0.0.2");
  dave.SendMessage("Dave,NewUser, ,WaitOK,0");
  ASSERT_FALSE(dave.ReadLine().empty());
  EXPECT_TRUE(manager.WaitFor("STATUS=2 users online")) << Joined(manager.Messages());

  // A few more pings arrive meanwhile; the loop sends them while it serves.
  const int pingsBefore = manager.Count("WATCHDOG=1");
  ASSERT_TRUE(manager.WaitFor("WATCHDOG=1"));
  ASSERT_TRUE(manager.WaitFor("WATCHDOG=1"));
  EXPECT_GE(manager.Count("WATCHDOG=1"), pingsBefore + 2);

  EXPECT_EQ(lobbyd.Stop(), 0);
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 1s)) << Joined(manager.Messages());
  EXPECT_EQ(manager.Count("READY=1"), 1);
  EXPECT_EQ(manager.Count("STOPPING=1"), 1);
  // Each count once, when it changed.
  const std::vector<std::string> statuses = manager.Statuses();
  for (std::size_t i = 1; i < statuses.size(); ++i)
    EXPECT_NE(statuses[i], statuses[i - 1]) << Joined(statuses);
}

// Without the manager's variables the server runs as on a terminal: nothing is sent, so
// nothing fails, and the watchdog's variables alone do nothing.
TEST_F(LobbydProcess, WithoutNotifySocketNothingIsSent) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\n");
  TNotifySocket manager(lobbyd.Dir() / "notify.sock");
  TLaunch launch;
  launch.FEnvironment = {{"WATCHDOG_USEC", "200000"}};
  launch.FWatchdogPid = true;
  lobbyd.Start(launch);
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  EXPECT_FALSE(manager.WaitFor("", 500ms)) << Joined(manager.Messages());
  EXPECT_EQ(lobbyd.Stop(), 0);
  EXPECT_EQ(lobbyd.Output("stderr.txt").find("error"), std::string::npos) << lobbyd.Output("stderr.txt");
}

// The first-start dialog waits for the operator: the manager hears why the start takes so
// long, and neither READY=1 nor a ping until the server listens.
TEST_F(LobbydProcess, WhileTheFirstStartDialogWaitsItSaysSoAndIsNotReady) {
  TLobbyProcess lobbyd;
  TNotifySocket manager(lobbyd.Dir() / "notify.sock");
  TLaunch launch;
  launch.FEnvironment = {{"NOTIFY_SOCKET", manager.Path()}, {"WATCHDOG_USEC", "200000"}};
  launch.FWatchdogPid = true;
  lobbyd.Start(launch);
  ASSERT_TRUE(manager.WaitFor("STATUS=waiting for the first-start settings dialog in the console at http://127.0.0.1:5723/"))
      << Joined(manager.Messages()) << lobbyd.Output("stderr.txt");
  // Pings would come every 100 ms.
  EXPECT_FALSE(manager.WaitFor("WATCHDOG=1", 500ms)) << Joined(manager.Messages());
  EXPECT_EQ(manager.Count("READY=1"), 0);

  TConsolePage page(lobbyd.Dir());
  boost::json::object hello = page.NextOf("hello");
  ASSERT_TRUE(hello["dialog"].is_object()) << boost::json::serialize(hello);
  page.Send({{"t", "dialog.ok"}, {"fields", hello["dialog"].as_object()["fields"]}});
  ASSERT_TRUE(manager.WaitFor("READY=1")) << Joined(manager.Messages());
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1"));
  EXPECT_EQ(lobbyd.Stop(), 0);
}

// A start that fails once the dialog is closed: the console's page, open for the dialog,
// shows the error before the server ends.
TEST_F(LobbydProcess, AFailureAfterTheDialogReachesTheOpenConsole) {
  TLobbyProcess lobbyd;
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "waiting for the settings dialog")) << lobbyd.Output("stderr.txt");
  TConsolePage page(lobbyd.Dir());
  boost::json::object hello = page.NextOf("hello");
  ASSERT_TRUE(hello["dialog"].is_object()) << boost::json::serialize(hello);
  // Another program takes the relay's port meanwhile.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5724);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  page.Send({{"t", "dialog.ok"}, {"fields", hello["dialog"].as_object()["fields"]}});
  boost::json::object update = page.NextOf("update");
  ASSERT_TRUE(update["errors"].is_array()) << boost::json::serialize(update);
  EXPECT_NE(boost::json::serialize(update["errors"]).find("the relay cannot listen"), std::string::npos) << boost::json::serialize(update);
  EXPECT_EQ(lobbyd.WaitForExit(3s), 69) << lobbyd.Output("stderr.txt");
  ::close(holder);
}

}  // namespace
}  // namespace process
