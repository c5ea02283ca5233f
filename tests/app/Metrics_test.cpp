#include "app/ServerMetrics.h"
#include "directory/HttpCapture.h"
#include "directory/PostTestSupport.h"
#include "lobby/Lobby.h"
#include "metrics/ExternalTools.h"
#include "metrics/HttpTestClient.h"
#include "metrics/MetricsServer.h"
#include "metrics/PrometheusRunner.h"
#include "net/Listener.h"
#include "support/LobbyUsers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace {

/// The server with both game listeners and the metrics listener open on free ports.
struct TMetricsServerFixture : TServerFixture {
  TMetricsServerFixture() {
    OpenListeners();
    RunEvent([&] { Form().OpenMetrics(); });
  }
  std::uint16_t MetricsPort() { return Form().Metrics().Server().Port(); }
  /// One request to the metrics listener, answered while the test pumps the server.
  THttpAnswer Get(std::string_view target) {
    THttpTestClient client([this] { Pump(); }, MetricsPort());
    client.Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return ParseHttpAnswer(client.ReadToClose());
  }
};

/// The value of the series written exactly so (name and labels) in the text format.
std::optional<double> Sample(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.starts_with(series + " "))
      return std::stod(line.substr(series.size() + 1));
  return std::nullopt;
}

/// A relay connection of the named user, bound once the server has seen its first line.
std::unique_ptr<TTestClient> ConnectRelay(TServerFixture& server, const char* name) {
  auto relay = std::make_unique<TTestClient>(server, server.RelayPort());
  relay->Send(std::string(name) + ",ServerDuelConnect\r\n");
  EXPECT_TRUE(server.PumpUntil([&] { return server.Probe().UserList().FindByName(name)->GetDuelSocket() == relay->ServerSide(); }))
      << name << " did not bind";
  return relay;
}

// A session with a little of everything, then one scrape: each count shows what happened,
// and Prometheus's own checker finds nothing to fault in the text.
TEST(ServerMetrics, AScriptedSessionShowsInOneScrape) {
  TMetricsServerFixture server;
  ASSERT_TRUE(server.Form().Metrics().Server().Active());
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b});
  a.SendMessage("A,Chat,hello");
  Drain({&a, &b});

  server.Probe().Lobby().SetDenyEntries({"127.0.0.3"});
  {
    TTestClient denied(server, server.LobbyPort(), "127.0.0.3");
    denied.SendMessage("Dave,NewUser, ,WaitOK,0");
    EXPECT_EQ(denied.ReadLine(), "Admin,AccessDeny,</END>");
  }
  EXPECT_TRUE(server.PumpUntil([&] { return server.Form().ServerSocket().ConnectionCount() == 2; }));
  Drain({&a, &b});

  PairForRelay(a, "A", b, "B");
  auto relayA = ConnectRelay(server, "A");
  auto relayB = ConnectRelay(server, "B");
  relayA->Send("move 1\r\n");
  EXPECT_EQ(relayB->ReadRaw(8), "move 1\r\n");
  relayB->Send("reply\r\n");
  EXPECT_EQ(relayA->ReadRaw(7), "reply\r\n");

  // One status report that fails: the directory's port is closed.
  server.Probe().Settings().FAutoServer = true;
  server.Probe().Settings().FServerCGI = "http://127.0.0.1:1/cgi";
  bool reported = false;
  server.RunEvent([&] { server.Form().PostServerStatus([&](const std::string*) { reported = true; }); });
  EXPECT_TRUE(server.PumpUntil([&] { return reported; }));

  const THttpAnswer answer = server.Get("/metrics");
  ASSERT_EQ(answer.FStatus, 200);
  const std::string& text = answer.FBody;
  struct TRow {
    std::string FSeries;
    double FExpected;
  };
  const TRow rows[] = {
      {"lobbyd_users_online", 2},
      {"lobbyd_logins_total{outcome=\"ok\"}", 2},
      {"lobbyd_logins_total{outcome=\"denied\"}", 1},
      {"lobbyd_logins_total{outcome=\"duplicate\"}", 0},
      {"lobbyd_logins_total{outcome=\"refused_name\"}", 0},
      {"lobbyd_logins_total{outcome=\"rate_delayed\"}", 0},
      {"lobbyd_chat_lines_total", 1},
      {"lobbyd_connections_open{listener=\"lobby\"}", 2},
      {"lobbyd_connections_open{listener=\"relay\"}", 2},
      {"lobbyd_connections_accepted_total{listener=\"lobby\"}", 3},
      {"lobbyd_connections_accepted_total{listener=\"relay\"}", 2},
      {"lobbyd_connection_closes_total{listener=\"lobby\",cause=\"peer\"}", 1},
      {"lobbyd_connection_closes_total{listener=\"lobby\",cause=\"login_timeout\"}", 0},
      {"lobbyd_connection_closes_total{listener=\"relay\",cause=\"peer\"}", 0},
      {"lobbyd_connection_refusals_total{cause=\"per_address_cap\"}", 0},
      {"lobbyd_relay_duels_active", 1},
      {"lobbyd_relayed_bytes_total", 15},
      {"lobbyd_status_reports_total{outcome=\"failed\"}", 1},
      {"lobbyd_status_reports_total{outcome=\"ok\"}", 0},
      {"lobbyd_status_report_duration_seconds_count", 1},
      {"lobbyd_memory_budget_limit_bytes", 268435456},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FSeries);
    EXPECT_EQ(Sample(text, row.FSeries), row.FExpected);
  }
  // Every close and refusal the server counted has its series, whatever the cause.
  for (const auto& [label, listener] : {std::pair{"lobby", &server.Form().ServerSocket()}, std::pair{"relay", &server.Form().DuelServerSocket()}})
    for (const auto& [cause, count] : listener->ClosesByCause())
      EXPECT_EQ(Sample(text, "lobbyd_connection_closes_total{listener=\"" + std::string(label) + "\",cause=\"" + MetricLabel(cause) + "\"}"),
                static_cast<double>(count));
  for (const char* listener : {"lobby", "relay"}) {
    SCOPED_TRACE(listener);
    const std::string labels = std::string("{listener=\"") + listener + "\"}";
    EXPECT_GT(Sample(text, "lobbyd_received_bytes_total" + labels).value_or(0), 0);
    EXPECT_GT(Sample(text, "lobbyd_sent_bytes_total" + labels).value_or(0), 0);
  }
  EXPECT_GT(Sample(text, "lobbyd_process_resident_memory_bytes").value_or(0), 0);
  EXPECT_TRUE(Sample(text, "lobbyd_event_loop_lag_seconds_count").has_value());
  EXPECT_TRUE(Sample(text, "lobbyd_memory_budget_held_bytes").has_value());
  EXPECT_TRUE(server.FErrors.empty());

  const std::string promtool = FindProgram("promtool");
  if (promtool.empty())
    GTEST_SKIP() << "promtool is missing: scripts/install-deps.sh test installs it (Debian package prometheus)";
  TScratchDir dir;
  TCommandResult check = RunCommand(promtool + " check metrics < " + dir.Write("scrape.prom", text));
  EXPECT_EQ(check.FStatus, 0) << check.FOutput << "\nof:\n" << text;
  EXPECT_EQ(check.FOutput, "");
}

/// The answer to /healthz of a server whose metrics listener start-up opened.
THttpAnswer HealthOf(TServerFixture& server) {
  THttpTestClient client([&] { server.Pump(); }, server.Form().Metrics().Server().Port());
  client.Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return ParseHttpAnswer(client.ReadToClose());
}

// 200 only while a login could succeed; otherwise 503 with the reason in one line.
TEST(ServerMetrics, HealthSaysWhyALoginCouldNotSucceed) {
  {
    TMetricsServerFixture server;
    std::filesystem::create_directory("log");
    THttpAnswer open = server.Get("/healthz");
    EXPECT_EQ(open.FStatus, 200);
    EXPECT_EQ(open.FBody, "ok\n");

    std::filesystem::remove("log");
    THttpAnswer noLog = server.Get("/healthz");
    EXPECT_EQ(noLog.FStatus, 503);
    EXPECT_EQ(noLog.FBody, "unavailable: the directory log/ is missing in " + std::filesystem::current_path().string() +
                               ": every login fails until it exists and the server can write there (mkdir log)\n");
    std::filesystem::create_directory("log");
    EXPECT_EQ(server.Get("/healthz").FStatus, 200) << "well again once it is back";

    bool closed = false;
    server.RunEvent([&] {
      server.Form().FormClose();
      closed = true;
    });
    ASSERT_TRUE(closed);
    // The relay is still open, the lobby is not: no longer healthy, and still answering.
    EXPECT_TRUE(server.Form().DuelServerSocket().Active());
    THttpAnswer stopped = server.Get("/healthz");
    EXPECT_EQ(stopped.FStatus, 503);
    EXPECT_TRUE(stopped.FBody.starts_with("unavailable: the lobby is not listening")) << stopped.FBody;
    EXPECT_EQ(server.Get("/metrics").FStatus, 200);
  }
  {
    // No settings file: start-up waits for the dialog, with the health check already open.
    TServerFixture server;
    std::filesystem::create_directory("log");
    server.Form().FormCreate();
    ASSERT_NE(server.Form().SettingForm(), nullptr);
    THttpAnswer waiting = HealthOf(server);
    EXPECT_EQ(waiting.FStatus, 503);
    EXPECT_EQ(waiting.FBody, "unavailable: waiting for the first-start settings dialog in the console\n");
    server.RunEvent([&] { server.Form().CloseSettingForm(); });
    EXPECT_EQ(HealthOf(server).FStatus, 200);
  }
  {
    // The relay's port taken (a server object that is not told to end stays up so).
    TServerFixture taken;
    taken.OpenListeners();
    TServerFixture server([&](TServerOptions& options) { options.FRelayPort = taken.RelayPort(); });
    std::filesystem::create_directory("log");
    std::ofstream(server.Form().SettingsPath(), std::ios::binary) << "SoftVersion=3\r\n";
    server.Form().FormCreate();
    ASSERT_TRUE(server.Form().ServerSocket().Active());
    THttpAnswer noRelay = HealthOf(server);
    EXPECT_EQ(noRelay.FStatus, 503);
    EXPECT_EQ(noRelay.FBody, "unavailable: the relay is not listening on port " + std::to_string(taken.RelayPort()) + "\n");
  }
}

// A real Prometheus scrapes the server over loopback and gives its count of users back
// through its query API.
TEST(ServerMetrics, PrometheusReadsTheUsersOnline) {
  const std::string program = FindProgram("prometheus");
  if (program.empty())
    GTEST_SKIP() << "prometheus is missing: scripts/install-deps.sh test installs it (Debian package prometheus)";
  TMetricsServerFixture server;
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b});

  TScratchDir dir;
  TPrometheus prometheus(program, dir, server.MetricsPort());
  ASSERT_TRUE(prometheus.Started());
  std::vector<std::pair<boost::json::object, std::string>> users;
  // The server answers scrapes only while pumped, so it is pumped between the queries.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (users.empty() && std::chrono::steady_clock::now() < deadline) {
    server.Pump(200ms);
    users = prometheus.Query("lobbyd_users_online");
  }
  ASSERT_EQ(users.size(), 1u) << "no value within 30 s; " << prometheus.Diagnosis();
  EXPECT_EQ(users[0].second, "2");
  EXPECT_EQ(users[0].first.at("job").as_string(), "lobbyd");
}

// Each report counts once by its outcome; one due while another runs is skipped, and
// every report made has its time observed.
TEST(ServerMetrics, StatusReportsCountByOutcomeWithTheirTime) {
  TServerFixture server([](TServerOptions& options) { options.FPostTimeout = 300ms; });
  THttpCapture directory(server.FIo);
  directory.SetMode(THttpCapture::TMode::Stall);
  Register(server, directory.Url());
  auto stalled = StartPost(server);
  EXPECT_TRUE(server.PumpUntil([&] { return directory.Accepted() == 1; }));
  auto due = StartPost(server);
  EXPECT_TRUE(due->FDone && !due->FError) << "skipped at once, as no failure";
  EXPECT_TRUE(server.PumpUntil([&] { return stalled->FDone; }));
  EXPECT_TRUE(stalled->FError);
  directory.SetMode(THttpCapture::TMode::Answer);
  EXPECT_FALSE(PostAndWait(server).FError);

  const std::string text = server.Form().Metrics().Registry().Render();
  EXPECT_EQ(Sample(text, "lobbyd_status_reports_total{outcome=\"ok\"}"), 1);
  EXPECT_EQ(Sample(text, "lobbyd_status_reports_total{outcome=\"failed\"}"), 1);
  EXPECT_EQ(Sample(text, "lobbyd_status_reports_total{outcome=\"skipped\"}"), 1);
  EXPECT_EQ(Sample(text, "lobbyd_status_report_duration_seconds_count"), 2);
  // The stalled one ran out its whole time limit.
  EXPECT_GE(Sample(text, "lobbyd_status_report_duration_seconds_sum").value_or(0), 0.3);
}

/// The server as start-up leaves it with the metrics address the settings file gives.
struct TAddressRow {
  std::string FSettingsLine;
  bool FListens;
  bool FStartUpError;
  const char* FWhy;
};

TEST(ServerMetrics, TheSettingsKeyTurnsTheListenerOffOrStopsStartUp) {
  const TAddressRow rows[] = {
      {"MetricsAddress=127.0.0.1:0\r\n", true, false, "an address: it listens there"},
      {"MetricsAddress=\r\n", false, false, "empty: off, and the server starts without it"},
      {"MetricsAddress=localhost:9100\r\n", false, true, "a host name: refused"},
      {"MetricsAddress=127.0.0.1\r\n", false, true, "no port"},
  };
  for (const TAddressRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    TServerFixture server([](TServerOptions& options) { options.FMetricsAddress.reset(); });
    std::ofstream(server.Form().SettingsPath(), std::ios::binary) << "SoftVersion=3\r\n" << row.FSettingsLine;
    server.Form().FormCreate();
    EXPECT_EQ(server.Form().Metrics().Server().Active(), row.FListens);
    EXPECT_EQ(server.Form().ServerSocket().Active(), !row.FStartUpError);
    EXPECT_EQ(server.Form().DuelServerSocket().Active(), !row.FStartUpError);
    if (row.FStartUpError) {
      ASSERT_EQ(server.FErrors.size(), 1u);
      EXPECT_NE(server.FErrors[0].find("MetricsAddress"), std::string::npos) << server.FErrors[0];
    } else {
      EXPECT_TRUE(server.FErrors.empty());
    }
  }
  // A file without the key gives the default address (not opened here: its port is fixed).
  TServerFixture server;
  std::ofstream(server.Form().SettingsPath(), std::ios::binary) << "SoftVersion=3\r\n";
  server.RunEvent([&] { server.Form().LoadSettings(); });
  EXPECT_EQ(server.Probe().Settings().FMetricsAddress, "127.0.0.1:5725");
}

// A port that cannot be had is reported; the game goes on without the metrics.
TEST(ServerMetrics, APortInUseIsReportedAndTheServerRunsOn) {
  TMetricsServerFixture taken;
  const std::string address = "127.0.0.1:" + std::to_string(taken.MetricsPort());
  TServerFixture server([&](TServerOptions& options) { options.FMetricsAddress = address; });
  std::ofstream(server.Form().SettingsPath(), std::ios::binary) << "SoftVersion=3\r\n";
  server.Form().FormCreate();
  EXPECT_TRUE(server.Form().Started());
  EXPECT_TRUE(server.Form().ServerSocket().Active());
  EXPECT_FALSE(server.Form().Metrics().Server().Active());
  // Reported to the operator, not as an error of start-up.
  EXPECT_TRUE(server.FErrors.empty());
}

}  // namespace
