// The socket layer's bounds: deadlines, held reads, admission caps and the memory budget.
#include "net/Admission.h"
#include "net/Delay.h"
#include "net/ConnectionSession.h"
#include "net/MemoryBudget.h"
#include "net/NetFixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Deadline, ClosesWithItsCauseUnlessClearedOrSetAnew) {
  TNetFixture net;
  TTestClient late(net, net.Port()), cleared(net, net.Port()), renewed(net, net.Port());
  net.FLoop.RunEvent([&] {
    late.ServerSide()->SetDeadline(50ms, "login timeout");
    cleared.ServerSide()->SetDeadline(50ms, "login timeout");
    cleared.ServerSide()->ClearDeadline();
    renewed.ServerSide()->SetDeadline(50ms, "login timeout");
    renewed.ServerSide()->SetDeadline(10s, "login timeout");
  });
  EXPECT_TRUE(late.ClosedByServer());
  net.Pump(100ms);
  EXPECT_FALSE(cleared.ClosedByServer(1ms));
  EXPECT_FALSE(renewed.ClosedByServer(1ms));
  EXPECT_EQ(net.FListener.ClosesByCause().at("login timeout"), 1u);
  EXPECT_EQ(net.FListener.ConnectionCount(), 2u);
}

TEST(Connection, ClosesAreCountedByCause) {
  TNetFixture net;
  auto peer = std::make_unique<TTestClient>(net, net.Port());
  TTestClient asked(net, net.Port());
  peer.reset();
  net.PumpUntil([&] { return net.FListener.ConnectionCount() == 1; });
  net.FLoop.RunEvent([&] { asked.ServerSide()->RequestClose("line too long"); });
  net.PumpUntil([&] { return net.FListener.ConnectionCount() == 0; });
  EXPECT_EQ(net.FListener.ClosesByCause().at(kClosedByPeer), 1u);
  EXPECT_EQ(net.FListener.ClosesByCause().at("line too long"), 1u);
}

// A connection whose reads are held is not read; what it sent waits and arrives, in
// order, once released.
TEST(Connection, HeldReadsWaitInTheSocketUntilReleased) {
  TNetFixture net;
  TTestClient client(net, net.Port());
  net.FLoop.RunEvent([&] { client.ServerSide()->HoldReads(); });
  client.Send("one ");
  client.Send("two");
  net.Pump(20ms);
  EXPECT_TRUE(net.FReads.empty());
  net.FLoop.RunEvent([&] { client.ServerSide()->ReleaseReads(); });
  net.PumpUntil([&] { return !net.FReads.empty(); });
  std::string all;
  for (const std::string& read : net.FReads)
    all += read;
  EXPECT_EQ(all, "one two");
}

TEST(Delay, RunsOnceAfterItsTimeUnlessCancelledOrRestarted) {
  TNetFixture net;
  int first = 0, second = 0, cancelled = 0;
  TDelay delay(net.FLoop), other(net.FLoop);
  delay.Start(10ms, [&] { ++first; });
  delay.Start(20ms, [&] { ++second; });
  other.Start(10ms, [&] { ++cancelled; });
  other.Cancel();
  net.PumpUntil([&] { return second > 0; }, 1s);
  net.Pump(30ms);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(delay.Pending());
}

TEST(Admission, CapsConnectionsPerAddressAndInAll) {
  TNetFixture net;
  TEventLoop& loop = net.FLoop;
  TListener relay(loop);
  relay.Open("127.0.0.1", 0);
  TAdmission admission;
  admission.Watch(net.FListener);
  admission.Watch(relay);
  admission.SetMaxPerAddress(2);
  admission.SetMaxConnections(5);

  TTestClient a1(net, net.Port(), "127.0.0.2"), a2(net, net.Port(), "127.0.0.2"), a3(net, net.Port(), "127.0.0.2");
  EXPECT_TRUE(a3.ClosedByServer()) << "a third from one address";
  EXPECT_FALSE(a1.ClosedByServer(1ms));
  EXPECT_EQ(net.FListener.ConnectionsFrom(TPeerAddress::Parse("127.0.0.2")), 2u);
  // The cap counts per listener: the same address may still use the other one.
  TTestClient r1(net, relay.Port(), "127.0.0.2");
  net.PumpUntil([&] { return relay.ConnectionCount() == 1; });
  TTestClient b1(net, net.Port(), "127.0.0.3"), b2(net, net.Port(), "127.0.0.4");
  net.PumpUntil([&] { return net.FListener.ConnectionCount() == 4; });
  TTestClient overAll(net, net.Port(), "127.0.0.5");
  EXPECT_TRUE(overAll.ClosedByServer()) << "five open on both listeners together";
  EXPECT_EQ(admission.Refusals().at(TAdmission::kPerAddressCap), 1u);
  EXPECT_EQ(admission.Refusals().at(TAdmission::kConnectionCap), 1u);
  EXPECT_TRUE(net.FDisconnected.empty()) << "a refused connection has no departure";
  relay.Close();
}

// Past its burst an address is refused at accept until its rate brings a turn back; the
// others are not touched by its refusals.
TEST(Admission, RatesNewConnectionsPerAddress) {
  TNetFixture net;
  auto now = std::chrono::steady_clock::now();
  TAdmission admission([&now] { return now; });
  admission.Watch(net.FListener);
  admission.SetConnectRate(10);

  std::vector<std::unique_ptr<TTestClient>> burst;
  for (int i = 0; i < 20; ++i) {
    burst.push_back(std::make_unique<TTestClient>(net, net.Port(), "127.0.0.2"));
    burst.back()->Close();
  }
  TTestClient over(net, net.Port(), "127.0.0.2");
  EXPECT_TRUE(over.ClosedByServer()) << "the 21st of a burst";
  EXPECT_EQ(over.ServerSide(), nullptr);
  TTestClient other(net, net.Port(), "127.0.0.3");
  EXPECT_NE(other.ServerSide(), nullptr) << "another address has its own rate";

  now += 100ms;
  TTestClient refilled(net, net.Port(), "127.0.0.2");
  EXPECT_NE(refilled.ServerSide(), nullptr) << "one turn back after a tenth of a second";
  TTestClient overAgain(net, net.Port(), "127.0.0.2");
  EXPECT_TRUE(overAgain.ClosedByServer());
  EXPECT_EQ(admission.Refusals().at(TAdmission::kConnectRate), 2u);
  EXPECT_TRUE(net.PumpUntil([&] { return net.FDisconnected.size() == 20; })) << "the burst's own departures";
  net.Pump(20ms);
  EXPECT_EQ(net.FDisconnected.size(), 20u) << "a refused connection has no departure";
}

// Over the budget, the largest holder goes first, and only as many as needed.
TEST(MemoryBudget, ClosesTheLargestHoldersUntilTheRestFit) {
  TNetFixture net;
  TTestClient small(net, net.Port()), large(net, net.Port()), middle(net, net.Port());
  TMemoryBudget budget(100);
  net.FLoop.RunEvent([&] {
    budget.Hold(*small.ServerSide(), 10);
    budget.Hold(*middle.ServerSide(), 40);
    budget.Hold(*large.ServerSide(), 45);
    EXPECT_EQ(budget.HeldBytes(), 95u);
    budget.Hold(*large.ServerSide(), 60);
  });
  EXPECT_TRUE(large.ClosedByServer());
  EXPECT_FALSE(middle.ClosedByServer(1ms));
  EXPECT_FALSE(small.ClosedByServer(1ms));
  EXPECT_EQ(budget.HeldBytes(), 50u);
  EXPECT_EQ(budget.Closes(), 1u);
  EXPECT_EQ(net.FListener.ClosesByCause().at(TMemoryBudget::kClosedOverBudget), 1u);
  net.FLoop.RunEvent([&] { budget.Hold(*middle.ServerSide(), 0); });
  EXPECT_EQ(budget.HeldBytes(), 10u);
}

// What a connection holds goes with it, nobody giving it back by hand: its share of the
// budget when it closes, its session once its disconnect handling has ended (or when the
// listener drops it); a budget that goes first leaves no connection pointing at it.
TEST(MemoryBudget, AConnectionTakesItsShareAndSessionAlongWhenItGoes) {
  TNetFixture net;
  struct TProbe : TConnectionSession {
    explicit TProbe(int& gone) : FGone(gone) {}
    ~TProbe() override { ++FGone; }
    int& FGone;
  };
  int gone = 0;
  bool sessionInDeparture = false;
  net.OnDisconnect = [&](TConnection& connection) { sessionInDeparture = connection.Session() != nullptr && gone == 0; };
  auto budget = std::make_unique<TMemoryBudget>(1000);
  TTestClient leaving(net, net.Port()), staying(net, net.Port()), other(net, net.Port());
  net.FLoop.RunEvent([&] {
    leaving.ServerSide()->SetSession(std::make_unique<TProbe>(gone));
    staying.ServerSide()->SetSession(std::make_unique<TProbe>(gone));
    budget->Hold(*leaving.ServerSide(), 100);
    budget->Hold(*staying.ServerSide(), 30);
    budget->Hold(*other.ServerSide(), 5);
  });
  EXPECT_EQ(budget->HeldBytes(), 135u);
  leaving.Close();
  ASSERT_TRUE(net.PumpUntil([&] { return net.FDisconnected.size() == 1; }));
  EXPECT_TRUE(sessionInDeparture) << "the disconnect handling still finds the session";
  EXPECT_EQ(gone, 1) << "and it has gone once the handling ended";
  EXPECT_EQ(budget->HeldBytes(), 35u) << "the share went with the connection";
  net.FLoop.RunEvent([&] { budget->Hold(*other.ServerSide(), 0); });
  EXPECT_EQ(budget->HeldBytes(), 30u);
  budget.reset();
  net.FListener.Close();
  EXPECT_EQ(gone, 2) << "a listener that drops its connections drops their sessions";
  EXPECT_TRUE(net.FErrors.empty());
}

// The choice by address: shares as {address, bytes}, the indexes chosen in order.
TEST(MemoryBudget, ChoosesFromTheAddressHoldingTheMost) {
  const TPeerAddress a = TPeerAddress::FromV4(0x7f000002), b = TPeerAddress::FromV4(0x7f000003),
                     honest = TPeerAddress::FromV4(0x7f000009);
  struct TRow {
    std::vector<TBudgetShare> FShares;
    std::size_t FBudget;
    std::vector<std::size_t> FChosen;
    const char* FWhy;
  };
  const TRow rows[] = {
      {{{a, 10}, {b, 20}}, 30, {}, "within the budget nothing goes"},
      {{{honest, 32}, {a, 16}, {a, 16}, {a, 16}, {b, 16}, {b, 16}, {b, 15}}, 100, {1, 4}, "many small holders of a few addresses go before one larger honest one"},
      {{{honest, 32}, {a, 16}, {a, 16}, {a, 16}, {b, 16}}, 70, {3, 2}, "the crowded address goes first, until the rest fit"},
      {{{a, 5}, {a, 50}, {b, 30}}, 60, {1}, "the address's largest connection first"},
      {{{a, 40}, {b, 35}, {b, 30}}, 60, {1, 0}, "the address holding the most first, then the next that does"},
      {{{a, 50}, {b, 20}, {b, 20}, {b, 20}}, 100, {1}, "a crowded address goes before a single larger holder"},
      {{{a, 0}, {b, 70}}, 60, {1}, "one holding nothing is never chosen"},
  };
  for (const TRow& row : rows) {
    std::vector<std::size_t> chosen = ChooseOverBudget(row.FShares, row.FBudget);
    // Equal connections of one address may go in either order.
    if (chosen.size() == row.FChosen.size())
      for (std::size_t i = 0; i < chosen.size(); ++i)
        if (chosen[i] != row.FChosen[i] && row.FShares[chosen[i]].FAddress == row.FShares[row.FChosen[i]].FAddress &&
            row.FShares[chosen[i]].FBytes == row.FShares[row.FChosen[i]].FBytes)
          chosen[i] = row.FChosen[i];
    EXPECT_EQ(chosen, row.FChosen) << row.FWhy;
  }
}

// Output a client does not read counts against the budget like what it sends.
TEST(MemoryBudget, CountsWhatWaitsInOutputQueues) {
  TNetFixture net;
  TMemoryBudget budget(1 << 20);
  net.FListener.SetBudget(&budget);
  TTestClient reader(net, net.Port()), other(net, net.Port());
  const int small = 4096;
  ::setsockopt(reader.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  net.FLoop.RunEvent([&] {
    // Under the queue's own bound, well past what the kernel's buffers take.
    for (int i = 0; i < 112; ++i)
      reader.ServerSide()->Send(std::string(64 * 1024, 'r'));
  });
  // The reader closes on the server's side at once; its client still has megabytes in
  // flight to read before it sees the end.
  EXPECT_TRUE(net.PumpUntil([&] { return net.FListener.ClosesByCause().contains(TMemoryBudget::kClosedOverBudget); }))
      << "megabytes queued for a reader that does not read";
  EXPECT_EQ(net.FListener.ConnectionCount(), 1u);
  EXPECT_FALSE(other.ClosedByServer(1ms));
  EXPECT_EQ(net.FListener.ClosesByCause().at(TMemoryBudget::kClosedOverBudget), 1u);
  EXPECT_EQ(budget.HeldBytes(), 0u);
}

}  // namespace
