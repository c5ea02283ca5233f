/*
 * Runs the metrics server over real loopback connections, with client and server taking turns on
 * the test's one thread. The server moves only while something pumps the fixture's loop, so each
 * check either goes through a client call that pumps or uses PumpUntil. The tests cover the
 * answers, the health callback, the limits on connections and waiting times, and recovery when
 * descriptors run out. Time limits are made short one at a time, so that a cut can be traced to a
 * single deadline.
 */
#include "metrics/Exposition.h"
#include "metrics/MetricsFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Each test gets its own registry, loop and server on a free port, with the default options.
class MetricsServer : public ::testing::Test, public TMetricsFixture {};

TEST_F(MetricsServer, AnswersMetricsAndHealthAndRefusesTheRest) {
  FRegistry.AddCounter("lobbyd_logins_total", "Logins.", {{"outcome", "ok"}}).Add(3);
  // Rendered once before the requests, so the rows also need scraping itself to leave the
  // registry's values unchanged.
  const std::string exposition = FRegistry.Render();
  struct TCase {
    const char* method;
    const char* target;
    int status;
    std::string_view contentType;
    std::string body;
    const char* why;
  };
  const TCase cases[] = {
      {"GET", "/metrics", 200, kExpositionContentType, exposition, "the registry in the text format"},
      {"GET", "/metrics?name[]=x", 200, kExpositionContentType, exposition, "a query string changes nothing"},
      {"HEAD", "/metrics", 200, kExpositionContentType, "", "HEAD: the same head, no body"},
      {"GET", "/healthz", 200, "text/plain; charset=utf-8", "ok\n", "healthy without a health check"},
      {"GET", "/", 404, "text/plain; charset=utf-8", "not found\n", "the root"},
      {"GET", "/metrics/", 404, "text/plain; charset=utf-8", "not found\n", "a path that only starts like ours"},
      {"POST", "/metrics", 405, "text/plain; charset=utf-8", "method not allowed\n", "POST"},
      {"DELETE", "/healthz", 405, "text/plain; charset=utf-8", "method not allowed\n", "DELETE"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.why);
    THttpAnswer answer = Fetch(c.method, c.target);
    EXPECT_EQ(answer.FStatus, c.status);
    EXPECT_EQ(answer.Header("Content-Type"), c.contentType);
    EXPECT_EQ(answer.FBody, c.body);
    EXPECT_EQ(answer.Header("Connection"), "close");
    if (c.status == 405) {
      EXPECT_EQ(answer.Header("Allow"), "GET, HEAD");
    }
    // Picks the /metrics rows, HEAD among them: its answer has no body but must still state the
    // length that GET would send.
    if (c.status == 200 && c.target[1] == 'm') {
      EXPECT_EQ(answer.Header("Content-Length"), std::to_string(exposition.size()));
    }
  }
  // The client may see the close before the server has dropped the session, so the count is waited
  // for rather than read once.
  EXPECT_TRUE(PumpUntil([&] { return FServer.SessionCount() == 0; })) << "every connection closes after its answer";
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(MetricsServer, HealthFollowsTheCallbackAndFailuresReachTheOperator) {
  std::string problem;
  // An empty text means healthy; any other text becomes the reason in a 503. The callback is asked
  // at each request, so clearing problem is enough to recover.
  FServer.OnHealth = [&] { return problem; };
  EXPECT_EQ(Fetch("GET", "/healthz").FStatus, 200);
  problem = "the lobby is not listening on port 5722";
  THttpAnswer down = Fetch("GET", "/healthz");
  EXPECT_EQ(down.FStatus, 503);
  EXPECT_EQ(down.FBody, "unavailable: the lobby is not listening on port 5722\n");
  problem.clear();
  EXPECT_EQ(Fetch("GET", "/healthz").FStatus, 200);

  // When the check itself throws, the client gets a fixed sentence and the exception's own text
  // goes to the loop's OnError, where the fixture records it. A failing gauge is reported the same
  // way but answered with 500.
  FServer.OnHealth = []() -> std::string { throw std::runtime_error("health check failed"); };
  THttpAnswer failed = Fetch("GET", "/healthz");
  EXPECT_EQ(failed.FStatus, 503);
  EXPECT_EQ(failed.FBody, "unavailable: the health check failed\n");
  FRegistry.AddGauge("lobbyd_broken", "Broken.", {}, []() -> double { throw std::runtime_error("gauge failed"); });
  EXPECT_EQ(Fetch("GET", "/metrics").FStatus, 500);
  EXPECT_EQ(FErrors, (std::vector<std::string>{"health check failed", "gauge failed"}));
  EXPECT_TRUE(PumpUntil([&] { return FServer.SessionCount() == 0; }));
}

// Connections past the cap, or past their address's share, are closed at accept; those
// within it, and later ones once there is room, are served.
TEST_F(MetricsServer, ConnectionsPastTheCapAreRefusedAtOnce) {
  std::vector<std::unique_ptr<THttpTestClient>> held;
  for (std::size_t i = 0; i < TMetricsServer::kMaxSessions; ++i)
    held.push_back(Connect(i < TMetricsServer::kMaxSessionsPerAddress ? "127.0.0.1" : "127.0.0.2"));
  ASSERT_TRUE(PumpUntil([&] { return FServer.SessionCount() == TMetricsServer::kMaxSessions; }));

  for (const char* address : {"127.0.0.1", "127.0.0.3"}) {
    auto refused = Connect(address);
    EXPECT_TRUE(refused->ClosedByServer()) << address;
  }
  EXPECT_EQ(FServer.SessionCount(), TMetricsServer::kMaxSessions);

  held[0]->Send("GET /healthz HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ParseHttpAnswer(held[0]->ReadToClose()).FStatus, 200) << "a connection within the cap is served";
  held[1]->Close();
  // Two places are free by different ways: held[0] was answered and closed by the server, held[1]
  // was closed by its client.
  ASSERT_TRUE(PumpUntil([&] { return FServer.SessionCount() == TMetricsServer::kMaxSessions - 2; }));
  EXPECT_EQ(Fetch("GET", "/metrics").FStatus, 200) << "room again";
}

/// The listener's options with every wait long but those the test shortens.
THttpOptions Patient(void (*shorten)(THttpOptions&)) {
  THttpOptions options = TMetricsServer::DefaultOptions();
  options.FIdleTime = 60s;
  options.FHeaderTime = 60s;
  options.FRequestTime = 60s;
  shorten(options);
  return options;
}

// A client that stalls or trickles its request is cut when its time is up, unanswered,
// and its slot is free again; a scrape meanwhile is answered.
TEST(MetricsDeadline, AClientThatStallsIsCutAtItsDeadlineWhileAScrapeGetsThrough) {
  // In each row one wait is 300 ms and the other two are 60 s, far beyond what the test waits, so
  // only the short one can cause the cut. The trickled bytes come 20 ms apart, so a deadline that
  // started again with each read would never pass, while a single one passes after about 15 bytes.
  const struct {
    const char* FWhy;
    void (*FShorten)(THttpOptions&);
    /// Sent at once.
    std::string FFirst;
    /// Then sent a byte every 20 ms (2 s in all, far past the short deadline).
    std::string FTrickled;
  } cases[] = {
      {"a new connection that sends nothing", [](THttpOptions& o) { o.FIdleTime = 300ms; }, "", ""},
      {"half a header, then nothing", [](THttpOptions& o) { o.FHeaderTime = 300ms; }, "GET /metrics HTTP/1.1\r\nHost: 127", ""},
      {"a header a byte at a time (one deadline for the header, not one per read)", [](THttpOptions& o) { o.FHeaderTime = 300ms; },
       "GET /metrics HTTP/1.1\r\n", "X-Pad: " + std::string(100, 'a')},
      {"a body a byte at a time: it has the header's time, not the whole request's", [](THttpOptions& o) { o.FHeaderTime = 300ms; },
       "POST /metrics HTTP/1.1\r\nContent-Length: 100\r\n\r\n", std::string(100, 'a')},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    TMetricsFixture fixture(Patient(row.FShorten));
    // Comes from another address than the scrape, so the two do not draw on the same share.
    auto hostile = fixture.Connect("127.0.0.2");
    if (!row.FFirst.empty())
      hostile->Send(row.FFirst);
    EXPECT_EQ(fixture.Fetch("GET", "/metrics").FStatus, 200) << "a scrape while the other stalls";
    if (row.FTrickled.empty()) {
      EXPECT_TRUE(hostile->ClosedByServer(3s));
    } else {
      EXPECT_TRUE(hostile->Trickle(row.FTrickled, 20ms));
    }
    EXPECT_EQ(hostile->ReadToClose(), "") << "cut without an answer";
    EXPECT_TRUE(fixture.PumpUntil([&] { return fixture.FServer.SessionCount() == 0; })) << "its slot is free again";
  }
}

// A local process that fills its address's share with idle connections cannot keep a
// scraper from the same address out: its connection idle longest gives way.
TEST(MetricsDeadline, IdleConnectionsOfAnAddressGiveWayToItsScrape) {
  // The idle, header and request waits stay at 60 s, so within this test a connection can only go
  // by giving way.
  TMetricsFixture fixture(Patient([](THttpOptions& o) { o.FEvictAfter = 200ms; }));
  std::vector<std::unique_ptr<THttpTestClient>> idle;
  for (std::size_t i = 0; i < TMetricsServer::kMaxSessionsPerAddress; ++i)
    idle.push_back(fixture.Connect());
  ASSERT_TRUE(fixture.PumpUntil([&] { return fixture.FServer.SessionCount() == idle.size(); }));
  // Lets the connections stay idle past the 200 ms after which one may be evicted; before that a
  // new connection finds none that can give way.
  fixture.Pump(250ms);
  EXPECT_EQ(fixture.Fetch("GET", "/metrics").FStatus, 200);
  EXPECT_TRUE(idle[0]->ClosedByServer(1s)) << "the one idle longest gave way";
  EXPECT_FALSE(idle.back()->ClosedByServer(0ms));
}

TEST_F(MetricsServer, AnOversizedHeaderEndsTheConnectionUnanswered) {
  auto client = Connect();
  // The padding alone is as long as the limit, so the request line and header name are sure to
  // push the header over it.
  client->Send("GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(TMetricsServer::kMaxHeaderBytes, 'a') + "\r\n\r\n");
  EXPECT_EQ(client->ReadToClose(), "");
  EXPECT_EQ(Fetch("GET", "/healthz").FStatus, 200);
}

// Out of descriptors, accept fails while the connection waits in the backlog: the
// listener pauses between tries instead of spinning, and serves the connection once
// descriptors are free again.
TEST_F(MetricsServer, AcceptBacksOffWhileOutOfDescriptors) {
#ifdef LOBBYD_SANITIZE
  GTEST_SKIP() << "the sanitizers cannot run out of descriptors";
#endif
  // The client needs a descriptor of its own, so it connects before they run out. WaitConnected
  // does not run the loop, and the short request fits in the socket's buffer, so the server has
  // accepted nothing yet.
  auto client = Connect();
  ASSERT_TRUE(client->WaitConnected());
  client->Send("GET /healthz HTTP/1.1\r\n\r\n");
  ASSERT_EQ(FServer.SessionCount(), 0u) << "not accepted yet";

  const int spare = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(spare, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // A soft limit of at most 512 makes sure that the loop below, which stops at 1024 copies,
  // reaches the limit first.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; filler.size() < 1024 && (fd = ::dup(spare)) >= 0;)
    filler.push_back(fd);
  // EMFILE shows that dup stopped at the process's own limit and not for another reason.
  ASSERT_EQ(errno, EMFILE);

  // Spinning would run a handler per failed accept: many thousands in this time.
  std::size_t handlers = 0;
  const auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until)
    handlers += Pump(10ms);
  // Descriptors and limit are restored before the results are checked, so a failed check does not
  // leave later tests without descriptors.
  for (int fd : filler)
    ::close(fd);
  ::close(spare);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(handlers, 100u);
  EXPECT_EQ(FServer.SessionCount(), 0u);
  ASSERT_EQ(FErrors.size(), 1u) << "the operator hears of it once, not at every try";
  EXPECT_NE(FErrors[0].find("cannot accept"), std::string::npos) << FErrors[0];

  // The same connection has waited in the backlog all along. ReadToClose runs the loop for up to 3
  // s, so the pause between tries has to end within that time.
  EXPECT_EQ(ParseHttpAnswer(client->ReadToClose()).FStatus, 200);
}

TEST_F(MetricsServer, OpensOnlyWhatItIsGiven) {
  // A second server on the same loop and registry, so that the fixture's own server can hold the
  // port it is refused.
  TMetricsServer off(FLoop, FRegistry);
  off.Open("");
  EXPECT_FALSE(off.Active()) << "an empty address leaves the listener off";
  // The exception type separates the causes: invalid_argument for a text that cannot be read,
  // runtime_error for a good address that cannot be opened. After either one the server must still
  // count as off.
  EXPECT_THROW(off.Open("localhost:5725"), std::invalid_argument);
  EXPECT_FALSE(off.Active());
  EXPECT_THROW(off.Open("127.0.0.1:" + std::to_string(FServer.Port())), std::runtime_error) << "the port is taken";
  EXPECT_FALSE(off.Active());
}

}  // namespace
