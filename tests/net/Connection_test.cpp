#include "net/NetFixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

#include <string>

namespace {

// A close asked for during an event runs after it, once, with the disconnect handling;
// what was queued before it still goes out first.
TEST(Connection, ARequestedCloseRunsOnceAfterTheEventAndAfterItsOutput) {
  TNetFixture net;
  TTestClient client(net, net.Port());
  TConnection* side = client.ServerSide();
  ASSERT_NE(side, nullptr);
  bool disconnectedInsideTheEvent = true;
  net.FLoop.RunEvent([&] {
    side->Send("bye\r\n");
    side->RequestClose();
    side->RequestClose();
    side->Send("ignored\r\n");
    disconnectedInsideTheEvent = !net.FDisconnected.empty();
    EXPECT_TRUE(side->Connected());
  });
  EXPECT_FALSE(disconnectedInsideTheEvent);
  EXPECT_EQ(client.ReadRaw(5), "bye\r\n");
  EXPECT_TRUE(client.ClosedByServer());
  net.Pump(5ms);
  EXPECT_EQ(net.FDisconnected.size(), 1u);
  EXPECT_EQ(net.FListener.ConnectionCount(), 0u);
}

// A disconnect handling that closes the same connection again, or asks for it, does not
// run a second time, whichever way the connection went.
TEST(Connection, TheDisconnectHandlingRunsOnceWhateverCloses) {
  TNetFixture net;
  net.OnDisconnect = [](TConnection& connection) {
    connection.Close();
    connection.RequestClose();
  };
  TTestClient byPeer(net, net.Port()), byServer(net, net.Port());
  byPeer.Close();
  net.PumpUntil([&] { return net.FDisconnected.size() == 1; });
  net.FLoop.RunEvent([&] { byServer.ServerSide()->RequestClose(); });
  EXPECT_TRUE(byServer.ClosedByServer());
  net.Pump(5ms);
  EXPECT_EQ(net.FDisconnected.size(), 2u);
  EXPECT_EQ(net.FListener.ConnectionCount(), 0u);
}

// Nothing more is read from a connection once its close has been asked for.
TEST(Connection, NothingIsReadAfterACloseWasAskedFor) {
  TNetFixture net;
  net.OnRead = [](TConnection& connection, std::string_view) { connection.RequestClose(); };
  TTestClient client(net, net.Port());
  client.Send("first");
  client.Send("second");
  EXPECT_TRUE(client.ClosedByServer());
  EXPECT_EQ(net.FReads, std::vector<std::string>{"first"});
}

// A peer that reads nothing cannot make the server hold more than the queue's bound: the
// send that passes it closes the connection at the end of the event, not inside it.
TEST(Connection, AQueueOverItsBoundClosesAtTheEndOfTheEvent) {
  TNetFixture net;
  TTestClient stalled(net, net.Port()), reader(net, net.Port());
  const TFrame chunk = MakeFrame(std::string(1 << 20, 'x'));
  bool closedInside = false;
  net.FLoop.RunEvent([&] {
    for (std::size_t sent = 0; sent <= TConnection::kMaxQueuedBytes; sent += chunk->size())
      stalled.ServerSide()->Send(chunk);
    reader.ServerSide()->Send("still here\r\n");
    closedInside = !stalled.ServerSide()->Connected() || !net.FDisconnected.empty();
    EXPECT_TRUE(stalled.ServerSide()->CloseRequested());
  });
  EXPECT_FALSE(closedInside);
  net.PumpUntil([&] { return net.FDisconnected.size() == 1; });
  EXPECT_EQ(net.FDisconnected.size(), 1u);
  EXPECT_EQ(reader.ReadLine(), "still here");
  EXPECT_EQ(net.FListener.ConnectionCount(), 1u);
}

// Admission refuses before anything else happens: no accept or disconnect event and no
// entry left in the listener; the peer sees its connection closed.
TEST(Listener, AdmissionRefusesBeforeTheConnectionIsRegistered) {
  TNetFixture net;
  std::vector<std::string> asked;
  net.FListener.OnAdmit = [&](const TPeerAddress& peer) {
    asked.push_back(peer.ToString());
    return peer.ToString() != "127.0.0.3";
  };
  TTestClient refused(net, net.Port(), "127.0.0.3"), admitted(net, net.Port(), "127.0.0.2");
  EXPECT_TRUE(refused.ClosedByServer());
  EXPECT_EQ(refused.ServerSide(), nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.3", "127.0.0.2"}));
  EXPECT_EQ(net.FAccepted.size(), 1u);
  EXPECT_TRUE(net.FDisconnected.empty());
  EXPECT_EQ(net.FListener.ConnectionCount(), 1u);
  ASSERT_NE(admitted.ServerSide(), nullptr);
  EXPECT_EQ(admitted.ServerSide()->Peer().DottedV4(), "127.0.0.2");
}

// An admission that fails refuses too, and the operator hears why.
TEST(Listener, AnAdmissionErrorRefusesAndIsReported) {
  TNetFixture net;
  net.FListener.OnAdmit = [](const TPeerAddress&) -> bool { throw std::runtime_error("no room"); };
  TTestClient client(net, net.Port());
  EXPECT_TRUE(client.ClosedByServer());
  EXPECT_EQ(net.FErrors, std::vector<std::string>{"no room"});
  EXPECT_EQ(net.FListener.ConnectionCount(), 0u);
}

TEST(Listener, CountsOpenConnectionsPerPeerAddress) {
  TNetFixture net;
  auto count = [&](const char* text) {
    return net.FListener.ConnectionsFrom(TPeerAddress::Parse(text));
  };
  auto a1 = std::make_unique<TTestClient>(net, net.Port(), "127.0.0.2");
  TTestClient a2(net, net.Port(), "127.0.0.2"), b(net, net.Port(), "127.0.0.3");
  EXPECT_EQ(count("127.0.0.2"), 2u);
  EXPECT_EQ(count("127.0.0.3"), 1u);
  a1.reset();
  net.PumpUntil([&] { return count("127.0.0.2") == 1; });
  EXPECT_EQ(count("127.0.0.2"), 1u);
}

TEST(Listener, ClosingDropsEveryConnectionWithoutDisconnectHandling) {
  TNetFixture net;
  TTestClient a(net, net.Port()), b(net, net.Port());
  net.FLoop.RunEvent([&] { net.FListener.Close(); });
  EXPECT_TRUE(a.ClosedByServer());
  EXPECT_TRUE(b.ClosedByServer());
  EXPECT_TRUE(net.FDisconnected.empty());
  EXPECT_FALSE(net.FListener.Active());
}

TEST(Listener, PortInUseFailsWithAnError) {
  TNetFixture first;
  TEventLoop loop(first.FIo);
  TListener second(loop);
  // Address reuse lets a restarted server bind past TIME_WAIT, not past a live listener.
  EXPECT_THROW(second.Open("127.0.0.1", first.Port()), std::runtime_error);
  EXPECT_FALSE(second.Active());
}

}  // namespace
