#include "net/NetFixture.h"
#include "net/LoopEvent.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A pass over more connections than one stretch lets an event that became ready in the
// meantime run before the rest: its output joins the connections not yet written, the
// others get it in the next round, and every connection still gets everything once, in
// order.
TEST(EventLoop, ALongPassLetsReadyEventsInAndEveryoneGetsAllInOrder) {
  TNetFixture net;
  constexpr std::size_t kClients = 2 * TEventLoop::kPassStretch + 44;
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i)
    clients.push_back(std::make_unique<TTestClient>(net, net.Port()));

  std::size_t stillQueuedWhenTheEventRan = 0;
  net.FLoop.RunEvent([&] {
    for (auto& client : clients)
      client->ServerSide()->Send("one\r\n");
  });
  // Ready behind the pass that the event above scheduled.
  boost::asio::post(net.FIo, [&] {
    net.FLoop.RunEvent([&] {
      for (auto& client : clients) {
        stillQueuedWhenTheEventRan += client->ServerSide()->QueuedBytes() > 0;
        client->ServerSide()->Send("two\r\n");
      }
    });
  });
  for (auto& client : clients)
    EXPECT_EQ(client->ReadRaw(10), "one\r\ntwo\r\n");
  EXPECT_EQ(stillQueuedWhenTheEventRan, kClients - TEventLoop::kPassStretch);
}

// Under load a pass writes the connections of addresses holding fewer connections first:
// a crowd of connections from one address, queued before a lone user's, waits behind it.
TEST(EventLoop, APassWritesTheAddressesHoldingFewerConnectionsFirst) {
  TNetFixture net;
  std::vector<std::unique_ptr<TTestClient>> crowd;
  for (std::size_t i = 0; i < TEventLoop::kPassStretch + 1; ++i)
    crowd.push_back(std::make_unique<TTestClient>(net, net.Port(), "127.0.0.1"));
  TTestClient lone(net, net.Port(), "127.0.0.2");

  net.FLoop.RunEvent([&] {
    for (auto& client : crowd)
      client->ServerSide()->Send("crowd\r\n");
    lone.ServerSide()->Send("lone\r\n");
  });
  bool loneWritten = false, crowdStillQueued = false;
  // Ready behind the pass's first stretch.
  boost::asio::post(net.FIo, [&] {
    loneWritten = lone.ServerSide()->QueuedBytes() == 0;
    crowdStillQueued = crowd.back()->ServerSide()->QueuedBytes() > 0;
  });
  EXPECT_EQ(lone.ReadRaw(6), "lone\r\n");
  for (auto& client : crowd)
    EXPECT_EQ(client->ReadRaw(7), "crowd\r\n");
  EXPECT_TRUE(loneWritten);
  EXPECT_TRUE(crowdStillQueued);
}

// However many lone users keep getting lines between the stretches of a pass, a round
// writes each connection once: the crowd behind them is still written, and the close
// asked for in the round still runs while the stream goes on.
TEST(EventLoop, EveryRoundEndsWhileLinesKeepComingForTheFirstInLine) {
  TNetFixture net;
  std::vector<std::unique_ptr<TTestClient>> lone, crowd;
  for (std::size_t i = 0; i < TEventLoop::kPassStretch + 8; ++i)
    lone.push_back(std::make_unique<TTestClient>(net, net.Port(), "127.0.1." + std::to_string(i + 1)));
  for (std::size_t i = 0; i < 8; ++i)
    crowd.push_back(std::make_unique<TTestClient>(net, net.Port(), "127.0.0.1"));

  net.FLoop.RunEvent([&] {
    for (auto& client : lone)
      client->ServerSide()->Send("x\r\n");
    for (auto& client : crowd)
      client->ServerSide()->Send("crowd\r\n");
    crowd.front()->ServerSide()->RequestClose();
  });
  std::size_t streamed = 0, streamedWhenClosed = 0;
  bool over = false;
  std::function<void()> stream = [&] {
    if (over)
      return;
    net.FLoop.RunEvent([&] {
      for (auto& client : lone)
        client->ServerSide()->Send("x\r\n");
    });
    if (net.FDisconnected.empty())
      streamedWhenClosed = ++streamed;
    if (streamed < 50 && net.FDisconnected.empty())
      boost::asio::post(net.FIo, stream);
  };
  boost::asio::post(net.FIo, stream);
  for (std::size_t i = 1; i < crowd.size(); ++i)
    EXPECT_EQ(crowd[i]->ReadRaw(7), "crowd\r\n");
  net.PumpUntil([&] { return !net.FDisconnected.empty(); });
  over = true;
  ASSERT_EQ(net.FDisconnected.size(), 1u);
  EXPECT_LT(streamedWhenClosed, 10u);
}

// Makes the loop busy: one line to every client, in a round longer than a stretch.
void RunLongRound(TNetFixture& net, std::vector<std::unique_ptr<TTestClient>>& clients) {
  net.FLoop.RunEvent([&] {
    for (auto& client : clients)
      client->ServerSide()->Send("one\r\n");
  });
  for (auto& client : clients)
    ASSERT_EQ(client->ReadRaw(5), "one\r\n");
}

// While busy, a crowd behind one address waits for its turn, however many lines it gets,
// while a lone user's line goes at once. A close asked for meanwhile still writes what
// the connection held first, and nothing held is lost when the loop is flushed.
TEST(EventLoop, WhileBusyACrowdBehindOneAddressWaitsItsTurnAndALoneUserDoesNot) {
  TNetFixture net;
  net.FLoop.SetCrowdedWriteEvery(std::chrono::hours(1));
  std::vector<std::unique_ptr<TTestClient>> crowd;
  for (std::size_t i = 0; i < TEventLoop::kPassStretch + 1; ++i)
    crowd.push_back(std::make_unique<TTestClient>(net, net.Port(), "127.0.0.1"));
  TTestClient lone(net, net.Port(), "127.0.0.2");
  RunLongRound(net, crowd);

  for (const char* line : {"two\r\n", "three\r\n"}) {
    net.FLoop.RunEvent([&] {
      for (auto& client : crowd)
        client->ServerSide()->Send(line);
      lone.ServerSide()->Send(line);
    });
  }
  EXPECT_EQ(lone.ReadRaw(12), "two\r\nthree\r\n");
  EXPECT_TRUE(crowd.back()->Silent(20ms));
  for (auto& client : crowd)
    EXPECT_EQ(client->ServerSide()->QueuedBytes(), 12u);

  net.FLoop.RunEvent([&] { crowd.front()->ServerSide()->RequestClose(); });
  EXPECT_EQ(crowd.front()->ReadRaw(12), "two\r\nthree\r\n");
  EXPECT_TRUE(crowd.front()->ClosedByServer());

  net.FLoop.FlushNow();
  for (std::size_t i = 1; i < crowd.size(); ++i)
    EXPECT_EQ(crowd[i]->ReadRaw(12), "two\r\nthree\r\n");
}

// The crowd's turn comes by itself, and once a whole interval has gone by without a long
// round the loop is no longer busy: a line to the crowd goes at once again.
TEST(EventLoop, TheCrowdsTurnComesAndAQuietLoopHoldsNobody) {
  TNetFixture net;
  net.FLoop.SetCrowdedWriteEvery(30ms);
  std::vector<std::unique_ptr<TTestClient>> crowd;
  for (std::size_t i = 0; i < TEventLoop::kPassStretch + 1; ++i)
    crowd.push_back(std::make_unique<TTestClient>(net, net.Port(), "127.0.0.1"));
  RunLongRound(net, crowd);

  net.FLoop.RunEvent([&] { crowd.back()->ServerSide()->Send("held\r\n"); });
  EXPECT_EQ(crowd.back()->ReadRaw(6), "held\r\n");
  net.Pump(200ms);

  bool writtenInItsPass = false;
  net.FLoop.RunEvent([&] { crowd.back()->ServerSide()->Send("quiet\r\n"); });
  // Ready behind the pass the event scheduled.
  boost::asio::post(net.FIo, [&] { writtenInItsPass = crowd.back()->ServerSide()->QueuedBytes() == 0; });
  EXPECT_EQ(crowd.back()->ReadRaw(7), "quiet\r\n");
  EXPECT_TRUE(writtenInItsPass);
}

// What one event queues leaves in one write once the event has ended, never during it.
TEST(EventLoop, OutputLeavesAtTheEndOfTheEventAllTogether) {
  TNetFixture net;
  TTestClient client(net, net.Port());
  bool silentDuringTheEvent = false;
  net.FLoop.RunEvent([&] {
    client.ServerSide()->Send("a\r\n");
    client.ServerSide()->Send("b\r\n");
    net.Pump(2ms);  // nested turns of the loop write nothing of this event
    silentDuringTheEvent = client.Silent(1ms);
  });
  EXPECT_TRUE(silentDuringTheEvent);
  EXPECT_EQ(client.ReadRaw(6), "a\r\nb\r\n");
}

// An error that leaves an event reaches the operator, and the loop goes on.
TEST(EventLoop, AnErrorLeavingAnEventIsReportedAndTheLoopGoesOn) {
  TNetFixture net;
  net.FLoop.RunEvent([] { throw std::runtime_error("broken handler"); });
  bool ran = false;
  net.FLoop.RunEvent([&] { ran = true; });
  EXPECT_EQ(net.FErrors, std::vector<std::string>{"broken handler"});
  EXPECT_TRUE(ran);
}

// A session's completion handler: inside an event whatever the caller, its error goes to
// the operator, and once its server is gone it does not run.
TEST(EventLoop, ALoopEventRunsInsideAnEventAndNotAfterItsServer) {
  TNetFixture net;
  auto life = std::make_shared<int>(0);
  std::vector<bool> inEvent;
  auto note = LoopEvent(net.FLoop, life, [&](int) { inEvent.push_back(net.FLoop.InEvent()); });
  auto fail = LoopEvent(net.FLoop, life, [] { throw std::runtime_error("broken handler"); });
  note(1);
  fail();
  note(2);
  life.reset();
  note(3);
  EXPECT_EQ(inEvent, (std::vector<bool>{true, true}));
  EXPECT_EQ(net.FErrors, std::vector<std::string>{"broken handler"});
}

}  // namespace
