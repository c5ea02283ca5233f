/*
 * Sends reverse lookups through the resolver to a fake name server and checks the answers, the
 * number of queries sent and the resolver's own counts. Ask starts a lookup and returns a slot
 * that its handler fills later; RunUntil then turns the shared io_context until the slots a test
 * cares about are full. Replies are set on the fake server before the address is asked. Two clocks
 * are at work: the cache reads FNow, which moves only when a test moves it, while delays and waits
 * pass in real time.
 */
#include "net/ReverseResolver.h"
#include "support/FakeDnsServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TKind = TReverseAnswer::TKind;
using TSlot = std::shared_ptr<std::optional<TReverseAnswer>>;

// Listing /proc/self/fd opens a descriptor of its own, which is counted too; it is there in every
// count, so two counts can still be compared.
std::size_t CountEntries(const char* directory) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
    ++count;
  return count;
}

/// A resolver pointed at a fake name server on loopback, both run by the test's own
/// io_context; the cache follows a clock the test moves by hand.
class ReverseResolverTest : public testing::Test {
protected:
  TReverseResolverOptions Options() {
    TReverseResolverOptions options;
    options.FServers = FDns.Servers();
    // The caller's wait is far shorter than the time for one try, so an unanswered query outlives
    // its caller, and with a single try it is sent once. Tests that need other limits change the
    // returned options.
    options.FWait = 500ms;
    options.FTryTimeout = 5s;
    options.FTries = 1;
    // Reads the fixture's member at every call, so a test can move the time after the resolver was
    // built.
    options.FNow = [this] { return FNow; };
    return options;
  }

  /// Starts a lookup whose answer lands in the slot; checks that it does not answer
  /// before Lookup returns, nor twice.
  TSlot Ask(TReverseResolver& resolver, const std::string& address) {
    // The handler shares the slot, so it can still be filled, or seen to be filled twice, after
    // this function has returned.
    auto slot = std::make_shared<std::optional<TReverseAnswer>>();
    resolver.Lookup(TPeerAddress::Parse(address), [slot, address](TReverseAnswer answer) {
      EXPECT_FALSE(slot->has_value()) << address << " answered twice";
      *slot = std::move(answer);
    });
    EXPECT_FALSE(slot->has_value()) << address << " answered before Lookup returned";
    return slot;
  }

  /// Runs the loop until the condition holds or the limit passes; returns the condition.
  bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    // Real time, not FNow, which stands still while the loop runs.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      // Without a restart, a context that once ran out of work would run nothing more. The 10 ms
      // limit has the condition and the deadline looked at again even when no handler is ready.
      FIo.restart();
      FIo.run_one_for(10ms);
    }
    return true;
  }

  static bool AllAnswered(const std::vector<TSlot>& slots) {
    return std::all_of(slots.begin(), slots.end(), [](const TSlot& slot) { return slot->has_value(); });
  }

  // Comes before the fake server, which is built on it and so must be destroyed first.
  boost::asio::io_context FIo;
  TFakeDnsServer FDns{FIo};
  std::chrono::steady_clock::time_point FNow{std::chrono::hours(1)};
};

TEST_F(ReverseResolverTest, TellsANameNoNameAndUnknownApart) {
  struct TRow {
    const char* FAddress;
    TFakeDnsServer::TReply FReply;
    TKind FKind;
    std::string FName;
    // Queries the fake server should have seen for this address; 0 shows that the resolver
    // answered by itself.
    int FQueries;
    const char* FWhy;
  };
  const std::vector<TRow> rows{
      {"10.0.0.1", TFakeDnsServer::Named("player.example.net"), TKind::Found, "player.example.net", 1, "a PTR record names it"},
      {"10.0.0.2", TFakeDnsServer::NoSuchDomain(), TKind::NoName, "", 1, "no such domain: the host field stays empty"},
      {"10.0.0.3", TFakeDnsServer::ServerFailure(), TKind::Unknown, "", 1, "the server failed: it may well have a name"},
      {"10.0.0.4", TFakeDnsServer::Named("evil,Admin"), TKind::NoName, "", 1, "a comma would split the access line"},
      {"10.0.0.5", TFakeDnsServer::Named("\x83\x76\x83\x8C\x83\x43.example"), TKind::NoName, "", 1,
       "bytes that are no host-name letters"},
      {"10.0.0.6", TFakeDnsServer::Named(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                         std::string(63, 'd')),
       TKind::NoName, "", 1, "longer than any host name"},
      {"bogus", {}, TKind::NoName, "", 0, "not an address: nothing is asked"},
      {"::1", {}, TKind::NoName, "", 0, "IPv6 is not looked up"},
  };
  TReverseResolver resolver(FIo, Options());
  std::vector<TSlot> slots;
  // The lookups all run at once and may finish in any order; slots and rows are matched by index.
  for (const TRow& row : rows) {
    FDns.Set(row.FAddress, row.FReply);
    slots.push_back(Ask(resolver, row.FAddress));
  }
  ASSERT_TRUE(RunUntil([&] { return AllAnswered(slots); }));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].FWhy);
    EXPECT_EQ(slots[i]->value().FKind, rows[i].FKind);
    EXPECT_EQ(slots[i]->value().FName, rows[i].FName);
    EXPECT_EQ(FDns.Queries(rows[i].FAddress), rows[i].FQueries);
  }
}

TEST_F(ReverseResolverTest, TenSlowAddressesDoNotDelayAFastOne) {
  TReverseResolver resolver(FIo, Options());
  std::vector<std::string> slowAddresses;
  std::vector<TSlot> slow;
  for (int i = 1; i <= 10; ++i) {
    slowAddresses.push_back("10.1.0." + std::to_string(i));
    // This reply leaves the query open, so each of these ten lookups stays in flight.
    FDns.Set(slowAddresses.back(), TFakeDnsServer::Silent());
    slow.push_back(Ask(resolver, slowAddresses.back()));
  }
  FDns.Set("10.1.0.99", TFakeDnsServer::Named("fast.example"));
  TSlot fast = Ask(resolver, "10.1.0.99");

  ASSERT_TRUE(RunUntil([&] { return fast->has_value(); }));
  EXPECT_EQ(fast->value().FKind, TKind::Found);
  EXPECT_EQ(fast->value().FName, "fast.example");
  for (std::size_t i = 0; i < slow.size(); ++i) {
    SCOPED_TRACE(slowAddresses[i]);
    EXPECT_FALSE(slow[i]->has_value()) << "still waiting";
    EXPECT_EQ(FDns.Queries(slowAddresses[i]), 1) << "asked at once, beside the others";
  }
  // The ten slow ones; the fast one has already given back its place.
  EXPECT_EQ(resolver.InFlight(), 10u);

  // Each caller's wait ends with Unknown while its lookup goes on.
  ASSERT_TRUE(RunUntil([&] { return AllAnswered(slow); }));
  for (const TSlot& slot : slow)
    EXPECT_EQ(slot->value().FKind, TKind::Unknown);
  // The callers gave up after 500 ms, but a try lasts 5 s, so the queries are still open.
  EXPECT_EQ(resolver.InFlight(), 10u);
}

TEST_F(ReverseResolverTest, ALookupPastTheWaitAnswersUnknownAndItsRetryFillsTheCache) {
  TFakeDnsServer::TReply late = TFakeDnsServer::Named("late.example");
  // The first query gets no reply. The caller hears Unknown at about 200 ms, the try ends at about
  // 1000 ms, and the second query brings the name.
  late.FIgnoreFirst = 1;
  FDns.Set("10.2.0.1", late);
  TReverseResolverOptions options = Options();
  options.FWait = 200ms;
  options.FTryTimeout = 1000ms;
  options.FTries = 2;
  TReverseResolver resolver(FIo, options);

  TSlot first = Ask(resolver, "10.2.0.1");
  ASSERT_TRUE(RunUntil([&] { return first->has_value(); }));
  EXPECT_EQ(first->value().FKind, TKind::Unknown);
  EXPECT_EQ(FDns.Queries("10.2.0.1"), 1) << "answered within the wait, before the retry";
  EXPECT_EQ(resolver.InFlight(), 1u) << "the lookup goes on";

  // No caller is waiting any more; the count falling to 0 is the sign that the retry has finished.
  ASSERT_TRUE(RunUntil([&] { return resolver.InFlight() == 0; }));
  EXPECT_EQ(FDns.Queries("10.2.0.1"), 2);
  TSlot next = Ask(resolver, "10.2.0.1");
  ASSERT_TRUE(RunUntil([&] { return next->has_value(); }));
  EXPECT_EQ(next->value().FKind, TKind::Found);
  EXPECT_EQ(next->value().FName, "late.example");
  EXPECT_EQ(FDns.Queries("10.2.0.1"), 2) << "from the cache";
}

// An answer too long for a datagram comes over TCP. The reply arrives in one piece but
// c-ares reads it in two (its length, then the rest), and it writes its queries to a
// socket that is already writable: neither raises new readiness, so a wait that only saw
// changes would hang to the time limit.
TEST_F(ReverseResolverTest, LongAnswersComeOverTcp) {
  TReverseResolver resolver(FIo, Options());
  std::vector<std::string> addresses;
  for (int i = 1; i <= 3; ++i) {
    addresses.push_back("10.8.0." + std::to_string(i));
    TFakeDnsServer::TReply reply = TFakeDnsServer::Named("long-" + std::to_string(i) + ".example");
    // Makes the reply too long for a datagram, so that the resolver has to ask again over TCP.
    reply.FLong = true;
    FDns.Set(addresses.back(), reply);
  }
  // One alone, then two at once behind it on the same connection.
  std::vector<TSlot> slots{Ask(resolver, addresses[0])};
  ASSERT_TRUE(RunUntil([&] { return slots[0]->has_value(); }, 2s));
  slots.push_back(Ask(resolver, addresses[1]));
  slots.push_back(Ask(resolver, addresses[2]));
  ASSERT_TRUE(RunUntil([&] { return AllAnswered(slots); }, 2s));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    SCOPED_TRACE(addresses[i]);
    // A stalled transfer shows up here: its caller would get Unknown after the 500 ms wait, which
    // fills the slot as well.
    EXPECT_EQ(slots[i]->value().FKind, TKind::Found);
    EXPECT_EQ(slots[i]->value().FName, "long-" + std::to_string(i + 1) + ".example");
  }
  EXPECT_EQ(FDns.TcpQueries(), 3);
}

TEST_F(ReverseResolverTest, TheCacheAnswersWithoutAQueryUntilEachKindsTimeToLive) {
  FDns.Set("10.3.0.1", TFakeDnsServer::Named("kept.example"));
  FDns.Set("10.3.0.2", TFakeDnsServer::NoSuchDomain());
  FDns.Set("10.3.0.3", TFakeDnsServer::ServerFailure());
  const std::vector<std::string> addresses{"10.3.0.1", "10.3.0.2", "10.3.0.3"};
  const std::vector<TReverseAnswer> expected{{TKind::Found, "kept.example"}, {TKind::NoName, ""}, {TKind::Unknown, ""}};
  // Defaults: a name 10 min, no name 5 min, a failure 30 s.
  TReverseResolver resolver(FIo, Options());

  struct TStep {
    std::chrono::seconds FAdvance;
    // Totals since the start of the test, in the order of the addresses, not queries per step.
    std::vector<int> FQueries;
    const char* FWhy;
  };
  // The steps fall at 0, 0, 29, 31, 331 and 601 s. The failure is asked again at 31, 331 and 601,
  // each time more than 30 s after it was stored. No name is asked again at 331 and is then 270 s
  // old at 601, within its 300. The name, stored at 0, lasts until 600.
  const std::vector<TStep> steps{
      {0s, {1, 1, 1}, "the first lookups ask"},
      {0s, {1, 1, 1}, "asked again at once: all three from the cache, the failure too"},
      {29s, {1, 1, 1}, "within the shortest time to live"},
      {2s, {1, 1, 2}, "a failure is kept 30 s"},
      {5min, {1, 2, 3}, "no name is kept 5 min"},
      {4min + 30s, {2, 2, 4}, "a name is kept 10 min; the second no-name is 4:30 old"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.FWhy);
    FNow += step.FAdvance;
    std::vector<TSlot> slots;
    for (const std::string& address : addresses)
      slots.push_back(Ask(resolver, address));
    ASSERT_TRUE(RunUntil([&] { return AllAnswered(slots); }));
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      EXPECT_EQ(slots[i]->value().FKind, expected[i].FKind) << addresses[i];
      EXPECT_EQ(slots[i]->value().FName, expected[i].FName) << addresses[i];
      EXPECT_EQ(FDns.Queries(addresses[i]), step.FQueries[i]) << addresses[i];
    }
  }
}

TEST_F(ReverseResolverTest, TheCacheHoldsItsCapAndDropsTheOldest) {
  TReverseResolverOptions options = Options();
  options.FCacheCap = 2;
  TReverseResolver resolver(FIo, options);
  for (const char* address : {"10.4.0.1", "10.4.0.2", "10.4.0.3"}) {
    FDns.Set(address, TFakeDnsServer::Named(std::string("host-") + address[7] + ".example"));
    TSlot slot = Ask(resolver, address);
    // Waiting for each answer before asking the next fixes the order in which they are stored.
    ASSERT_TRUE(RunUntil([&] { return slot->has_value(); }));
  }
  EXPECT_EQ(resolver.Cached(), 2u);

  TSlot newest = Ask(resolver, "10.4.0.3");
  // The cache holds 2 and 3 by now, so 1 has to be asked again; storing it pushes out another
  // entry, and the size stays at 2.
  TSlot oldest = Ask(resolver, "10.4.0.1");
  ASSERT_TRUE(RunUntil([&] { return newest->has_value() && oldest->has_value(); }));
  EXPECT_EQ(FDns.Queries("10.4.0.3"), 1) << "kept";
  EXPECT_EQ(FDns.Queries("10.4.0.1"), 2) << "the oldest made room";
  EXPECT_EQ(oldest->value().FName, "host-1.example");
  EXPECT_EQ(resolver.Cached(), 2u);
}

// Past the bound on queries at once, lookups wait for a place, within their own wait;
// past the bound on those waiting they answer Unknown at once, without a query. A queued
// lookup whose caller gave up is dropped unasked.
TEST_F(ReverseResolverTest, ABoundOnQueriesAtOnceQueuesTheRestWithinTheirWait) {
  TReverseResolverOptions options = Options();
  // Two lookups may be in flight and one may wait, so of the four below the first two are asked,
  // the third is queued and the fourth is turned away.
  options.FMaxInFlight = 2;
  options.FMaxQueued = 1;
  TReverseResolver resolver(FIo, options);
  FDns.Set("10.5.0.1", TFakeDnsServer::Silent());
  FDns.Set("10.5.0.2", TFakeDnsServer::Named("soon.example", 100ms));
  FDns.Set("10.5.0.3", TFakeDnsServer::Named("queued.example"));
  FDns.Set("10.5.0.4", TFakeDnsServer::Named("refused.example"));

  TSlot stuck = Ask(resolver, "10.5.0.1");
  TSlot soon = Ask(resolver, "10.5.0.2");
  TSlot queued = Ask(resolver, "10.5.0.3");
  TSlot refused = Ask(resolver, "10.5.0.4");
  EXPECT_EQ(resolver.InFlight(), 2u);
  EXPECT_EQ(resolver.Queued(), 1u);

  ASSERT_TRUE(RunUntil([&] { return refused->has_value(); }));
  EXPECT_EQ(refused->value().FKind, TKind::Unknown);
  EXPECT_FALSE(soon->has_value()) << "the one past both bounds answers first";
  EXPECT_EQ(FDns.Queries("10.5.0.4"), 0);

  // The reply for soon comes after 100 ms and frees a place, well within the 500 ms that the
  // queued caller waits.
  ASSERT_TRUE(RunUntil([&] { return queued->has_value(); }));
  EXPECT_EQ(soon->value().FName, "soon.example");
  EXPECT_EQ(queued->value().FName, "queued.example") << "it took the place the answered one left";
  EXPECT_FALSE(stuck->has_value());

  FDns.Set("10.5.0.5", TFakeDnsServer::Silent());
  FDns.Set("10.5.0.6", TFakeDnsServer::Named("given-up.example"));
  // Takes the place that the queued lookup left; the first stuck one still holds the other, so the
  // next lookup has to queue.
  TSlot secondStuck = Ask(resolver, "10.5.0.5");
  TSlot givenUp = Ask(resolver, "10.5.0.6");
  EXPECT_EQ(resolver.Queued(), 1u);
  // Neither stuck query ends within the 500 ms wait, so no place comes free and the caller gets
  // Unknown.
  ASSERT_TRUE(RunUntil([&] { return givenUp->has_value(); }));
  EXPECT_EQ(givenUp->value().FKind, TKind::Unknown);
  EXPECT_EQ(resolver.Queued(), 0u);
  EXPECT_EQ(resolver.InFlight(), 2u);
  EXPECT_EQ(FDns.Queries("10.5.0.6"), 0) << "dropped unasked";
}

TEST_F(ReverseResolverTest, OneAddressCannotPileUpWaitingCallers) {
  TReverseResolver resolver(FIo, Options());
  FDns.Set("10.6.0.1", TFakeDnsServer::Silent());
  FDns.Set("10.6.0.2", TFakeDnsServer::Named("other.example"));
  std::vector<TSlot> hostile;
  // Runs one time more than the bound allows, so the last caller is the one turned away.
  for (std::size_t i = 0; i <= TReverseResolver::kMaxWaitersPerAddress; ++i)
    hostile.push_back(Ask(resolver, "10.6.0.1"));
  TSlot other = Ask(resolver, "10.6.0.2");

  ASSERT_TRUE(RunUntil([&] { return hostile.back()->has_value() && other->has_value(); }));
  EXPECT_EQ(hostile.back()->value().FKind, TKind::Unknown) << "one past the bound";
  EXPECT_EQ(other->value().FName, "other.example");
  EXPECT_EQ(FDns.Queries("10.6.0.1"), 1) << "the callers of one address share its query";
  // The refused caller is taken out, so that the rest can be checked as still waiting; their own
  // waits end them later.
  hostile.pop_back();
  EXPECT_FALSE(std::any_of(hostile.begin(), hostile.end(), [](const TSlot& slot) { return slot->has_value(); }));
  ASSERT_TRUE(RunUntil([&] { return AllAnswered(hostile); }));
}

TEST_F(ReverseResolverTest, DestroyingItEndsEverythingAndRunsNoMoreHandlers) {
  // Taken before the resolver exists but with the fake server already open, so any difference
  // later comes from the resolver.
  const std::size_t fdsBefore = CountEntries("/proc/self/fd");
  const std::size_t threadsBefore = CountEntries("/proc/self/task");
  FDns.Set("10.7.0.1", TFakeDnsServer::Named("cached.example"));
  FDns.Set("10.7.0.3", TFakeDnsServer::Named("late.example", 100ms));
  auto resolver = std::make_unique<TReverseResolver>(FIo, Options());
  // Puts the name in the cache, so that the two lookups below are answered from it and are both
  // due in the same turn of the loop.
  TSlot warm = Ask(*resolver, "10.7.0.1");
  ASSERT_TRUE(RunUntil([&] { return warm->has_value(); }));

  // The first answer's handler destroys the resolver: the second, already due, and
  // those still open never run.
  int ran = 0;
  for (int i = 0; i < 2; ++i)
    resolver->Lookup(TPeerAddress::Parse("10.7.0.1"), [&](TReverseAnswer) {
      // Destroys the resolver from inside one of its own handlers, so it must not touch its
      // members after the handler returns.
      ++ran;
      resolver.reset();
    });
  TSlot silent = Ask(*resolver, "10.7.0.2");
  TSlot late = Ask(*resolver, "10.7.0.3");
  EXPECT_EQ(CountEntries("/proc/self/task"), threadsBefore) << "no thread of its own";
  ASSERT_TRUE(RunUntil([&] { return resolver == nullptr; }));
  EXPECT_EQ(ran, 1);

  // Long enough for the late reply to come and the waits to end.
  RunUntil([] { return false; }, 700ms);
  // The 700 ms just run cover both the reply due at 100 ms and the callers' waits of 500 ms.
  EXPECT_FALSE(silent->has_value());
  EXPECT_FALSE(late->has_value());
  EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore) << "c-ares's sockets closed, each once";
}

/// The first name the hosts file gives address, as the system's lookup reads it; empty
/// when it lists none.
std::string HostsFileName(const std::string& address) {
  std::ifstream file("/etc/hosts");
  std::string line;
  while (std::getline(file, line)) {
    // Cuts off a comment; without a '#', find gives npos and the whole line is kept.
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string first;
    std::string name;
    // Blank lines and an address without a name fail to read and are passed over. Addresses are
    // compared as text, and aliases after the first name are ignored.
    if (fields >> first >> name && first == address)
      return name;
  }
  return {};
}

TEST_F(ReverseResolverTest, WithTheSystemsServersTheHostsFileAnswersFirst) {
  const std::string expected = HostsFileName("127.0.0.1");
  // What the hosts file holds depends on the machine, so without an entry there is nothing to
  // compare with.
  if (expected.empty())
    GTEST_SKIP() << "the hosts file names no 127.0.0.1";
  TReverseResolverOptions options = Options();
  // With no servers given, the resolver goes by the system's own setup instead of the fake server.
  options.FServers.clear();
  TReverseResolver resolver(FIo, options);
  TSlot slot = Ask(resolver, "127.0.0.1");
  // Checked before the loop runs: the answer is already known by now but is handed over only in a
  // later turn.
  EXPECT_EQ(resolver.InFlight(), 0u) << "no query to the name servers";
  ASSERT_TRUE(RunUntil([&] { return slot->has_value(); }));
  EXPECT_EQ(slot->value().FKind, TKind::Found);
  EXPECT_EQ(slot->value().FName, expected);
}

}  // namespace
