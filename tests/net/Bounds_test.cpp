// The socket layer's bounds: deadlines, held reads, admission caps and the memory budget.
#include "net/Admission.h"
#include "net/Delay.h"
#include "net/MemoryBudget.h"
#include "net/NetFixture.h"

#include <arpa/inet.h>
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

}  // namespace
