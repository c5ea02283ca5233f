#include "console/ConsoleAuth.h"
#include "console/ConsoleServer.h"
#include "console/ConsoleWire.h"
#include "net/EventLoop.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

/// The console's listener alone on the fixture's loop, with the times the test gives it.
/// A request without a session is answered 401 and the connection closed; a login is
/// answered 303 and the connection kept.
class ConsoleListener : public ::testing::Test {
protected:
  ConsoleListener() {
    FAuth.LoadOrCreateToken("console.token");
    std::ifstream file(FAuth.TokenPath());
    std::getline(file, FToken);
  }

  /// The console's own form's login on this connection: 303 and the connection kept.
  int LogIn(TConsoleClient& client) {
    return client.Request("POST", "/login", "Origin: http://127.0.0.1:" + std::to_string(FPort) + "\r\n", "token=" + FToken).FStatus;
  }

  void Open(TConsoleServerOptions options = {}) {
    FListener.reset();
    FListener = std::make_unique<TConsoleServer>(FServer.Form().Loop(), FAuth, options);
    FListener->Open(0);
    FPort = FListener->Port();
  }

  /// Options with every wait long but the one the caller shortens.
  static TConsoleServerOptions Patient(const std::function<void(TConsoleServerOptions&)>& shorten) {
    TConsoleServerOptions options;
    options.FIdleTime = 60s;
    options.FHeaderTime = 60s;
    options.FRequestTime = 60s;
    if (shorten)
      shorten(options);
    return options;
  }

  TServerFixture FServer;
  TConsoleAuth FAuth;
  std::unique_ptr<TConsoleServer> FListener;
  std::uint16_t FPort = 0;
  std::string FToken;
};

/// Lowers this process's descriptor limit so that only `spare` more descriptors can be had
/// (the lowest free ones); puts the limit back when it goes.
class TDescriptorLimit {
public:
  explicit TDescriptorLimit(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &FSaved);
    // Every descriptor below the lowest free one is taken.
    int lowest = ::open("/dev/null", O_RDONLY);
    ::close(lowest);
    rlimit lowered = FSaved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest + spare);
    if (lowest < 0 || ::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
      ADD_FAILURE() << "cannot lower the descriptor limit";
  }
  ~TDescriptorLimit() { Restore(); }
  TDescriptorLimit(const TDescriptorLimit&) = delete;
  TDescriptorLimit& operator=(const TDescriptorLimit&) = delete;
  void Restore() { ::setrlimit(RLIMIT_NOFILE, &FSaved); }

private:
  rlimit FSaved{};
};

std::chrono::microseconds ProcessCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(now.tv_nsec));
}

TEST_F(ConsoleListener, AClientThatStallsIsCutAtItsDeadlineWhileOthersAreServed) {
  const struct {
    const char* FWhy;
    TConsoleServerOptions FOptions;
    /// Logs in (and is answered, and kept) first.
    bool FLogsIn;
    /// Sent at once.
    std::string FFirst;
    /// Then sent a byte every 20 ms (3 s in all, far past the short deadline).
    std::string FTrickled;
  } cases[] = {
      {"half a header, then nothing", Patient([](auto& o) { o.FHeaderTime = 300ms; }), false, "GET / HTTP/1.1\r\nHost: 127", ""},
      {"a header a byte at a time (one deadline for the header, not one per read)", Patient([](auto& o) { o.FHeaderTime = 300ms; }),
       false, "GET / HTTP/1.1\r\n", "X-Pad: " + std::string(143, 'a')},
      {"a new connection that sends nothing", Patient([](auto& o) { o.FIdleTime = 300ms; }), false, "", ""},
      {"a kept-alive connection idle after its answer", Patient([](auto& o) { o.FIdleTime = 300ms; }), true, "", ""},
      {"a body a byte at a time, past the request time", Patient([](auto& o) { o.FRequestTime = 400ms; }),
       false, "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 150\r\n\r\n", std::string(150, 'a')},
      {"a body a byte at a time: it has the header's time, not the whole request's", Patient([](auto& o) { o.FHeaderTime = 300ms; }),
       false, "POST /api/announce HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 150\r\n\r\n", std::string(150, 'a')},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    Open(row.FOptions);
    TConsoleClient hostile(FServer, FPort);
    if (row.FLogsIn) {
      EXPECT_EQ(LogIn(hostile), 303);
    }
    if (!row.FFirst.empty())
      hostile.SendRaw(row.FFirst);
    TConsoleClient other(FServer, FPort);
    EXPECT_EQ(other.Request("GET", "/").FStatus, 401) << "served while the other stalls";
    if (row.FTrickled.empty()) {
      EXPECT_TRUE(hostile.ClosedByServer(3s));
    } else {
      EXPECT_TRUE(hostile.Trickle(row.FTrickled, 20ms));
    }
    EXPECT_TRUE(FServer.PumpUntil([&] { return FListener->HttpCount() == 0; })) << "its slot is free again";
  }
}

TEST_F(ConsoleListener, EachRequestOfAKeptAliveConnectionHasItsOwnHeaderTime) {
  Open(Patient([](auto& o) { o.FHeaderTime = 300ms; }));
  TConsoleClient client(FServer, FPort);
  EXPECT_EQ(LogIn(client), 303);
  // Longer than the header time, but between requests: only the idle time counts there.
  FServer.Pump(400ms);
  // The next header comes in two parts, so its time is looked at.
  const std::string body = "token=" + FToken;
  std::string request = "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FPort) + "\r\nOrigin: http://127.0.0.1:" +
                        std::to_string(FPort) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  client.SendRaw(request.substr(0, 10));
  FServer.Pump(100ms);
  client.SendRaw(request.substr(10));
  EXPECT_EQ(client.Response().FStatus, 303);
}

TEST_F(ConsoleListener, OneAddressHoldsItsShareOfConnectionsWhileAnotherIsServed) {
  Open(Patient({}));
  const std::size_t share = FListener->Options().FMaxPerAddress;
  // Connections that send nothing hold their slots (the idle time is long here).
  std::vector<std::unique_ptr<TConsoleClient>> held;
  for (std::size_t i = 0; i < share; ++i)
    held.push_back(std::make_unique<TConsoleClient>(FServer, FPort, "127.0.0.1"));
  ASSERT_TRUE(FServer.PumpUntil([&] { return FListener->HttpCount() == share; }));

  TConsoleClient refused(FServer, FPort, "127.0.0.1");
  EXPECT_TRUE(refused.ClosedByServer());
  EXPECT_EQ(FListener->HttpCount(), share);
  TConsoleClient other(FServer, FPort, "127.0.0.2");
  EXPECT_EQ(other.Request("GET", "/").FStatus, 401);

  held.pop_back();
  ASSERT_TRUE(FServer.PumpUntil([&] { return FListener->HttpCount() == share - 1; }));
  TConsoleClient next(FServer, FPort, "127.0.0.1");
  EXPECT_EQ(next.Request("GET", "/").FStatus, 401) << "a slot given back is free again";
}

// When every slot is taken, an address that holds less than an equal share gets one from
// the address holding the most: from its connection that has waited longest for its
// client, once that wait is long enough, and never from one the server is answering.
TEST_F(ConsoleListener, NoAddressStarvesAnotherOfTheSlots) {
  Open(Patient([](auto& o) {
    o.FEvictAfter = 200ms;
    o.FMaxPerAddress = 16;
  }));
  // An API request whose answer never comes: the server is still making it.
  std::vector<std::function<void(TConsoleReply)>> unanswered;
  FListener->OnApiRequest = [&](const TConsoleRequest&, std::function<void(TConsoleReply)> respond) { unanswered.push_back(respond); };
  std::vector<std::unique_ptr<TConsoleClient>> hoard;
  hoard.push_back(std::make_unique<TConsoleClient>(FServer, FPort, "127.0.0.2"));
  hoard[0]->SendRaw("GET /api/server HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(FServer.PumpUntil([&] { return unanswered.size() == 1; }));
  // Then connections that send nothing (the idle time is long here) fill the house:
  // 16 from 127.0.0.2 in all, 8 each from .3 and .4.
  for (std::size_t i = 1; i < TConsoleServerOptions{}.FMaxSessions; ++i)
    hoard.push_back(std::make_unique<TConsoleClient>(FServer, FPort, i < 16 ? "127.0.0.2" : i < 24 ? "127.0.0.3" : "127.0.0.4"));
  ASSERT_TRUE(FServer.PumpUntil([&] { return FListener->HttpCount() == TConsoleServerOptions{}.FMaxSessions; }));

  // Their waits are young: nobody gives way yet, and the newcomer is refused.
  TConsoleClient early(FServer, FPort, "127.0.0.9");
  EXPECT_TRUE(early.ClosedByServer());
  FServer.Pump(250ms);
  TConsoleClient newcomer(FServer, FPort, "127.0.0.9");
  EXPECT_TRUE(hoard[1]->ClosedByServer(1s)) << "the longest wait for a client, of the address holding the most";
  EXPECT_FALSE(newcomer.ClosedByServer(100ms)) << "it took that slot";
  EXPECT_FALSE(hoard[0]->ClosedByServer(0ms)) << "not the request the server is answering";
  EXPECT_EQ(FListener->HttpCount(), TConsoleServerOptions{}.FMaxSessions);

  // Addresses at or above an equal share (32 among four: 8) get nothing more.
  for (const char* full : {"127.0.0.2", "127.0.0.3"}) {
    TConsoleClient more(FServer, FPort, full);
    EXPECT_TRUE(more.ClosedByServer()) << full;
  }
  TConsoleClient second(FServer, FPort, "127.0.0.9");
  EXPECT_TRUE(hoard[2]->ClosedByServer(1s)) << "one below its share gets in again";
  EXPECT_FALSE(second.ClosedByServer(100ms));
  for (std::size_t i = 3; i < hoard.size(); ++i)
    EXPECT_FALSE(hoard[i]->ClosedByServer(0ms)) << i;
  unanswered[0](Reply(200, "text/plain", "late\n"));
  EXPECT_EQ(hoard[0]->Response().FStatus, 200) << "its answer came, however late";
}

// An address at its own bound takes the place of its own connection that has waited
// longest, once that wait is long enough: a slow one of its own never shuts it out.
TEST_F(ConsoleListener, AnAddressAtItsBoundGivesWayToItself) {
  Open(Patient([](auto& o) { o.FEvictAfter = 200ms; }));
  std::vector<std::unique_ptr<TConsoleClient>> held;
  held.push_back(std::make_unique<TConsoleClient>(FServer, FPort, "127.0.0.2"));
  held.front()->SendRaw("POST /api/announce HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{");
  FServer.Pump(20ms);
  while (held.size() < FListener->Options().FMaxPerAddress)
    held.push_back(std::make_unique<TConsoleClient>(FServer, FPort, "127.0.0.2"));
  ASSERT_TRUE(FServer.PumpUntil([&] { return FListener->HttpCount() == held.size(); }));
  FServer.Pump(250ms);
  TConsoleClient next(FServer, FPort, "127.0.0.2");
  EXPECT_EQ(next.Request("GET", "/").FStatus, 401);
  EXPECT_TRUE(held.front()->ClosedByServer(1s)) << "the body trickled since longest";
  EXPECT_FALSE(held.back()->ClosedByServer(0ms));
}

TEST_F(ConsoleListener, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
#ifdef LOBBYD_SANITIZE
  GTEST_SKIP() << "the sanitizers cannot run out of descriptors";
#endif
  TConsoleServerOptions options;
  options.FAcceptRetry = 100ms;
  Open(options);
  TDescriptorLimit limit(1);
  // The client takes the last descriptor: the server's accept cannot have one.
  TConsoleClient client(FServer, FPort);
  std::chrono::microseconds cpuBefore = ProcessCpuTime();
  FServer.Pump(300ms);
  std::chrono::microseconds cpu = ProcessCpuTime() - cpuBefore;
  std::uint64_t failures = FListener->AcceptFailures();
  limit.Restore();

  EXPECT_GE(failures, 1u) << "the accept did fail";
  // About one try per retry time: three or four here. One that tries again at once fails
  // thousands of times and keeps a core busy.
  EXPECT_LE(failures, 10u);
  EXPECT_LT(cpu, 100ms) << "CPU time taken while 300 ms passed";
  EXPECT_EQ(client.Request("GET", "/").FStatus, 401) << "taken once a descriptor is free";
}

TEST_F(ConsoleListener, ARetryPendingAtCloseNeverRuns) {
#ifdef LOBBYD_SANITIZE
  GTEST_SKIP() << "the sanitizers cannot run out of descriptors";
#endif
  Open();
  {
    TDescriptorLimit limit(1);
    TConsoleClient client(FServer, FPort);
    ASSERT_TRUE(FServer.PumpUntil([&] { return FListener->AcceptFailures() > 0; }));
    FListener->Close();
    std::uint64_t failures = FListener->AcceptFailures();
    // An accept on the closed listener would fail (and count) at once.
    FServer.Pump(300ms);
    EXPECT_EQ(FListener->AcceptFailures(), failures);
  }
  FListener->Open(0);
  TConsoleClient client(FServer, FListener->Port());
  EXPECT_EQ(client.Request("GET", "/").FStatus, 401) << "open again, it serves";
}

TEST_F(ConsoleWire, APageGivesItsHttpSlotBack) {
  std::vector<std::unique_ptr<TConsoleClient>> pages;
  for (std::size_t i = 0; i < TConsoleServerOptions{}.FMaxPerAddress; ++i)
    pages.push_back(Attach());
  TConsoleClient more(FServer, FPort);
  EXPECT_EQ(more.Request("GET", "/", "Cookie: " + FCookie + "\r\n").FStatus, 200);
}

}  // namespace
