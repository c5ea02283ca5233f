// The notifications a service manager gets, read from the datagram socket that the test
// names in NOTIFY_SOCKET as systemd would.
#include "ProcessSupport.h"

#include <sys/un.h>

namespace process {
namespace {

/// The manager's end: a datagram socket bound to a path in the server's directory.
class TNotifySocket {
public:
  explicit TNotifySocket(const fs::path& path) : FPath(path.string()), FFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(FPath.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, FPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  ~TNotifySocket() { ::close(FFd); }
  const std::string& Path() const { return FPath; }

  /// Reads messages until one holds the text; false when none does in time. Every message
  /// read is kept.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{FFd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
        return false;
      char buffer[4096];
      const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
      if (got < 0)
        return false;
      FMessages.emplace_back(buffer, static_cast<std::size_t>(got));
      if (FMessages.back().find(text) != std::string::npos)
        return true;
    }
  }
  int Count(std::string_view text) const {
    return static_cast<int>(std::count_if(FMessages.begin(), FMessages.end(), [&](const std::string& m) { return m == text; }));
  }
  /// The STATUS messages in order.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> statuses;
    for (const std::string& message : FMessages)
      if (message.starts_with("STATUS="))
        statuses.push_back(message);
    return statuses;
  }
  const std::vector<std::string>& Messages() const { return FMessages; }

private:
  std::string FPath;
  int FFd;
  std::vector<std::string> FMessages;
};

std::string Joined(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages)
    text += message + " | ";
  return text;
}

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

}  // namespace
}  // namespace process
