// The real lobbyd binary on its fixed ports; these tests hold a lock against each other
// and against the browser tests.
#include "NotifySocket.h"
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

/// The status line and the body of /healthz on the default metrics port.
std::string Health() {
  const std::string answer = HttpGetWhole(5725, "/healthz");
  const std::size_t body = answer.find("\r\n\r\n");
  return answer.substr(0, answer.find("\r\n")) + " " + (body == std::string::npos ? "" : answer.substr(body + 4));
}

// What the real program's health check says while a login could not succeed, each time
// with the reason, and 200 again once it could.
TEST_F(LobbydProcess, HealthIs503WithTheReasonWhileALoginCouldNotSucceed) {
  {
    TLobbyProcess lobbyd;
    lobbyd.Start();
    ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "waiting for the settings dialog")) << lobbyd.Output("stderr.txt");
    EXPECT_EQ(Health(), "HTTP/1.1 503 Service Unavailable unavailable: waiting for the first-start settings dialog in the console\n");
    EXPECT_EQ(lobbyd.Stop(), 0);
  }
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\n");
  fs::remove(lobbyd.Dir() / "log");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  EXPECT_EQ(Health(), "HTTP/1.1 503 Service Unavailable unavailable: the directory log/ is missing in " + lobbyd.Dir().string() +
                          ": every login fails until it exists and the server can write there (mkdir log)\n");
  fs::create_directory(lobbyd.Dir() / "log");
  EXPECT_EQ(Health(), "HTTP/1.1 200 OK ok\n");
  // A stop whose transcript cannot be written leaves the server up with the lobby closed.
  fs::remove_all(lobbyd.Dir() / "log");
  lobbyd.Signal(SIGTERM);
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "the chat transcript was not written;"));
  EXPECT_EQ(Health(), "HTTP/1.1 503 Service Unavailable unavailable: the lobby is not listening on port 5722\n");
  EXPECT_EQ(lobbyd.Stop(), 1);
}

/// Listens on the port of 127.0.0.1 until it goes, as another program holding it would.
class TPortHolder {
public:
  explicit TPortHolder(std::uint16_t port) {
    if (port == 0)
      return;
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A connection of an earlier test may linger in TIME_WAIT on the port; only a
    // listener should keep the server off it.
    int one = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(FFd, 1), 0);
  }
  ~TPortHolder() {
    if (FFd >= 0)
      ::close(FFd);
  }

private:
  int FFd = -1;
};

// A start that cannot serve ends at once with a status that says why, and tells a service
// manager the error instead of looking started: no READY=1, no watchdog ping.
TEST_F(LobbydProcess, AStartThatCannotServeEndsWithItsStatus) {
  struct TRow {
    std::string_view FSettings;
    std::uint16_t FTakenPort;
    int FStatus;
    std::string FStatusText;
    const char* FWhy;
  };
  const TRow rows[] = {
      {"SoftVersion=3\r\n", 5722, 69, "the lobby cannot listen: Cannot bind port 5722", "the lobby's port taken"},
      {"SoftVersion=3\r\n", 5724, 69, "the relay cannot listen: Cannot bind port 5724", "the relay's port taken: the open lobby goes too"},
      {"SoftVersion=3\r\nMessageRate=abc\r\n", 0, 78, "lobbyd.ini:2: MessageRate: 'abc' is not a whole number from 1 to 100000", "a bad limit"},
      {"SoftVersion=3\r\nMetricsAddress=localhost:5725\r\n", 0, 78,
       "lobbyd.ini:2: MetricsAddress: 'localhost:5725' is not an IP address and port", "a host name for the metrics"},
      {"DNSFlag=True\r\nSoftVersion=abc\r\n", 0, 78, "lobbyd.ini:2: SoftVersion: 'abc' is not a whole number", "a bad version"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    TPortHolder holder(row.FTakenPort);
    TLobbyProcess lobbyd;
    lobbyd.WriteSettings(row.FSettings);
    TNotifySocket manager(lobbyd.Dir() / "notify.sock");
    TLaunch launch;
    launch.FEnvironment = {{"NOTIFY_SOCKET", manager.Path()}, {"WATCHDOG_USEC", "200000"}};
    launch.FWatchdogPid = true;
    const auto started = std::chrono::steady_clock::now();
    lobbyd.Start(launch);
    // The last word waits until the manager has read it.
    EXPECT_TRUE(manager.WaitFor("BARRIER=1", 2s)) << Joined(manager.Messages());
    EXPECT_EQ(lobbyd.WaitForExit(2s), row.FStatus) << lobbyd.Output("stderr.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    const std::vector<std::string> statuses = manager.Statuses();
    ASSERT_EQ(statuses.size(), 1u) << Joined(manager.Messages());
    EXPECT_NE(statuses[0].find(row.FStatusText), std::string::npos) << statuses[0];
    EXPECT_EQ(manager.Count("READY=1"), 0);
    EXPECT_EQ(manager.Count("WATCHDOG=1"), 0);
    const std::string err = lobbyd.Output("stderr.txt");
    EXPECT_NE(err.find(row.FStatusText), std::string::npos) << err;
    EXPECT_NE(err.find("lobbyd: cannot serve; exiting with status " + std::to_string(row.FStatus)), std::string::npos) << err;
    for (std::uint16_t port : {5722, 5724, 5725})
      EXPECT_TRUE(port == row.FTakenPort || !CanConnect(port)) << port;
    EXPECT_TRUE(fs::is_empty(lobbyd.Dir() / "log")) << "no spool and no transcript of a run that never served";
  }
}

// A manager that never reads holds a failing start back at most a second, waiting for its
// last word to be taken.
TEST_F(LobbydProcess, AManagerThatNeverReadsHoldsAFailingStartBackASecondAtMost) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=abc\r\n");
  TNotifySocket deaf(lobbyd.Dir() / "notify.sock");
  TLaunch launch;
  launch.FEnvironment = {{"NOTIFY_SOCKET", deaf.Path()}};
  const auto started = std::chrono::steady_clock::now();
  lobbyd.Start(launch);
  EXPECT_EQ(lobbyd.WaitForExit(3s), 78);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace process
