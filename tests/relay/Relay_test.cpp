#include "support/LobbyUsers.h"

#include "net/Connection.h"
#include "net/Listener.h"
#include "relay/Relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

using namespace std::string_literals;

const std::string kNotice = "Admin,ServerDuelDisconnect,</END>\r\n";

/// A server with A and B logged in and paired for a relayed duel.
struct TPairedDuel {
  TServerFixture Server;
  TTestClient A{Server, OpenedLobbyPort()};
  TTestClient B{Server, Server.LobbyPort()};

  TPairedDuel() {
    LogIn(A, "A");
    LogIn(B, "B");
    Drain({&A, &B});
    PairForRelay(A, "A", B, "B");
  }
  std::uint16_t OpenedLobbyPort() {
    Server.OpenListeners();
    return Server.LobbyPort();
  }
  TUserInfo& User(const char* name) { return *Server.Probe().UserList().FindByName(name); }
  /// A relay connection that has announced itself as the user (and so is bound).
  std::unique_ptr<TTestClient> Connect(const char* name) {
    auto relay = std::make_unique<TTestClient>(Server, Server.RelayPort());
    relay->Send(std::string(name) + ",ServerDuelConnect\r\n");
    EXPECT_TRUE(Server.PumpUntil([&] { return User(name).GetDuelSocket() == relay->ServerSide(); }, 1s)) << name << " did not bind";
    return relay;
  }
};

TEST(Relay, ChunksWaitForThePartnerAndArriveInOrderOnBinding) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  relayA->Send("first\r\n");
  relayA->Send("second");
  EXPECT_EQ(duel.Server.Probe().Relay().HeldChunks(relayA->ServerSide()), 2u);
  auto relayB = duel.Connect("B");
  EXPECT_EQ(relayB->ReadRaw(13), "first\r\nsecond");
  EXPECT_EQ(duel.Server.Probe().Relay().HeldChunks(relayA->ServerSide()), 0u);
  // The connect chunk itself goes nowhere; the next one reaches A unchanged.
  EXPECT_TRUE(relayA->Silent());
  relayB->Send("B,reply\r\n");
  EXPECT_EQ(relayA->ReadRaw(9), "B,reply\r\n");
}

// A duel is under way while both sides are bound; held bytes count as relayed when they go.
TEST(Relay, CountsDuelsUnderWayAndTheBytesPassedOn) {
  TPairedDuel duel;
  const TRelay& relay = duel.Server.Probe().Relay();
  auto relayA = duel.Connect("A");
  relayA->Send("held\r\n");
  EXPECT_TRUE(duel.Server.PumpUntil([&] { return relay.HeldChunks(relayA->ServerSide()) == 1; }));
  EXPECT_EQ(relay.ActiveDuels(), 0u);
  EXPECT_EQ(relay.Stats().FRelayedBytes, 0u);
  auto relayB = duel.Connect("B");
  EXPECT_EQ(relayB->ReadRaw(6), "held\r\n");
  EXPECT_EQ(relay.ActiveDuels(), 1u);
  relayB->Send("move\r\n");
  EXPECT_EQ(relayA->ReadRaw(6), "move\r\n");
  EXPECT_EQ(relay.Stats().FRelayedBytes, 12u);
  relayB->Close();
  EXPECT_TRUE(duel.Server.PumpUntil([&] { return relay.ActiveDuels() == 0; }));
}

// What the operator sees of each side: bytes read from its relay connection (the
// binding chunk too) and bytes written to it, held ones once they go.
TEST(Relay, CountsEachUsersBytesInAndOutSinceItsBind) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  relayA->Send("held\r\n");
  EXPECT_TRUE(duel.Server.PumpUntil([&] { return duel.User("A").FRelayBytesIn == 21 + 6; }));
  auto relayB = duel.Connect("B");
  EXPECT_EQ(relayB->ReadRaw(6), "held\r\n");
  relayB->Send("move\r\n");
  EXPECT_EQ(relayA->ReadRaw(6), "move\r\n");
  EXPECT_EQ(duel.User("A").FRelayBytesOut, 6u);
  EXPECT_EQ(duel.User("B").FRelayBytesIn, 21u + 6u);
  EXPECT_EQ(duel.User("B").FRelayBytesOut, 6u);
}

TEST(Relay, AFirstChunkWithAnotherWordBindsAndIsPassedOn) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  TTestClient relayB(duel.Server, duel.Server.RelayPort());
  relayB.Send("B,Move,1\r\nmore");
  EXPECT_EQ(duel.User("B").GetDuelSocket(), relayB.ServerSide());
  EXPECT_EQ(relayA->ReadRaw(14), "B,Move,1\r\nmore");
}

TEST(Relay, ChunksPassByteForByte) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  auto relayB = duel.Connect("B");
  const std::string chunks[] = {
      "x,\"q\"\"\",y\r\nline two, \"with\" quotes\r\n\0after NUL\0\r\n\r\n"s,
      std::string("\r\nstarts with a line break\n\r"),
      "a\0"s,
      std::string("\x82\x2c\x41,\x83\x54\r\n"),
  };
  for (const std::string& chunk : chunks) {
    relayA->Send(chunk);
    EXPECT_EQ(relayB->ReadRaw(chunk.size()), chunk);
  }
  // A connect word in the first line stops the chunk, whatever follows; later lines do not.
  relayA->Send("A,ServerDuelConnect\r\nsomething");
  EXPECT_TRUE(relayB->Silent());
  relayA->Send("x\r\nA,ServerDuelConnect\r\n");
  EXPECT_EQ(relayB->ReadRaw(24), "x\r\nA,ServerDuelConnect\r\n");
}

TEST(Relay, UnboundChunksThatNameNoPairedUserBindNothing) {
  TPairedDuel duel;
  TTestClient loner(duel.Server, duel.Server.LobbyPort());
  LogIn(loner, "Loner");
  Drain({&duel.A, &duel.B, &loner});
  const struct {
    std::string Chunk;
    const char* Why;
  } cases[] = {
      {"Loner,ServerDuelConnect\r\n", "a user with no opponent"},
      {"Nobody,ServerDuelConnect\r\n", "an unregistered name"},
      {"\r\nA,ServerDuelConnect\r\n", "no field 0: the chunk begins with a line break"},
      {"\0A,ServerDuelConnect\r\n"s, "the chunk begins with NUL"},
      {"a,ServerDuelConnect\r\n", "names compare case-sensitively"},
  };
  // The relay never closes an unbound connection (one at a time: this address may hold
  // only as many relay connections as it has paired users, and one more).
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    TTestClient relay(duel.Server, duel.Server.RelayPort());
    relay.Send(row.Chunk);
    relay.Send("data\r\n");
    EXPECT_EQ(duel.User("A").GetDuelSocket(), nullptr);
    EXPECT_EQ(duel.User("Loner").GetDuelSocket(), nullptr);
    EXPECT_TRUE(relay.Silent());
    EXPECT_FALSE(relay.ClosedByServer(1ms));
    relay.Close();
    EXPECT_TRUE(duel.Server.PumpUntil([&] { return duel.Server.Form().DuelServerSocket().ConnectionCount() == 0; }));
  }
  // A first line split over two chunks is judged chunk by chunk.
  TTestClient relay(duel.Server, duel.Server.RelayPort());
  relay.Send("Lo");
  relay.Send("ner,ServerDuelConnect\r\n");
  EXPECT_EQ(duel.User("Loner").GetDuelSocket(), nullptr);
}

TEST(Relay, AConnectionFromAnotherHostCannotTakeOverAUser) {
  TPairedDuel duel;
  // The intruder's host has a paired pair of its own, so its relay connection is let in.
  TTestClient c(duel.Server, duel.Server.LobbyPort(), "127.0.0.2"), d(duel.Server, duel.Server.LobbyPort(), "127.0.0.2");
  LogIn(c, "C");
  LogIn(d, "D");
  Drain({&duel.A, &duel.B, &c, &d});
  PairForRelay(c, "C", d, "D");
  TTestClient intruder(duel.Server, duel.Server.RelayPort(), "127.0.0.2");
  ASSERT_NE(intruder.ServerSide(), nullptr);
  intruder.Send("A,ServerDuelConnect\r\n");
  EXPECT_EQ(duel.User("A").GetDuelSocket(), nullptr);
  auto relayB = duel.Connect("B");
  relayB->Send("secret");
  intruder.Send("A,Move\r\n");
  EXPECT_TRUE(intruder.Silent());
  EXPECT_TRUE(relayB->Silent());
  // The real side still binds and receives what waited for it.
  auto relayA = duel.Connect("A");
  EXPECT_EQ(relayA->ReadRaw(6), "secret");
  intruder.Close();
  EXPECT_TRUE(relayA->Silent());
  EXPECT_TRUE(relayB->Silent());
}

TEST(Relay, AUserLoggedInFromAnotherAddressBindsFromThatAddress) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort(), "127.0.0.2"), b(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b});
  PairForRelay(a, "A", b, "B");
  TTestClient wrongHost(server, server.RelayPort());
  wrongHost.Send("A,ServerDuelConnect\r\n");
  EXPECT_EQ(server.Probe().UserList().FindByName("A")->GetDuelSocket(), nullptr);
  TTestClient relayA(server, server.RelayPort(), "127.0.0.2");
  relayA.Send("A,ServerDuelConnect\r\n");
  EXPECT_EQ(server.Probe().UserList().FindByName("A")->GetDuelSocket(), relayA.ServerSide());
}

TEST(Relay, ASecondConnectionForABoundUserIsIgnored) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  auto relayB = duel.Connect("B");
  TTestClient second(duel.Server, duel.Server.RelayPort());
  second.Send("A,ServerDuelConnect\r\n");
  second.Send("A,Move\r\n");
  EXPECT_TRUE(relayB->Silent());
  EXPECT_EQ(duel.User("A").GetDuelSocket(), relayA->ServerSide());
  second.Close();
  EXPECT_TRUE(relayB->Silent());
  relayA->Send("still here");
  EXPECT_EQ(relayB->ReadRaw(10), "still here");
}

TEST(Relay, ClosingOneSideTellsThePartnerAndEndsThatSidesPairing) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  relayA->Send("unsent");
  auto relayB = duel.Connect("B");
  EXPECT_EQ(relayB->ReadRaw(6), "unsent");
  relayA->Close();
  EXPECT_EQ(relayB->ReadRaw(kNotice.size()), kNotice);
  EXPECT_EQ(duel.User("A").GetOpponent(), "");
  EXPECT_EQ(duel.User("A").GetDuelSocket(), nullptr);
  EXPECT_EQ(duel.User("B").GetOpponent(), "A");
  EXPECT_TRUE(duel.B.Silent());
  // A is unpaired now: a new relay connection of A binds nothing.
  TTestClient again(duel.Server, duel.Server.RelayPort());
  again.Send("A,ServerDuelConnect\r\n");
  EXPECT_EQ(duel.User("A").GetDuelSocket(), nullptr);
}

TEST(Relay, ALogoutClosesTheRelayAndTellsThePartnerFirst) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  auto relayB = duel.Connect("B");
  duel.A.Close();
  // The notice can only come from A's relay handling while A was still registered.
  EXPECT_EQ(relayB->ReadRaw(kNotice.size()), kNotice);
  EXPECT_TRUE(relayA->ClosedByServer());
  EXPECT_EQ(duel.Server.Probe().UserList().FindByName("A"), nullptr);
  EXPECT_EQ(duel.B.ReadLine(), "Admin,DisconnectUser,A,\"(12/16 14:07:09)\",</END>");
  // B is paired with nobody now; its chunks go nowhere.
  EXPECT_EQ(duel.User("B").GetOpponent(), "");
  relayB->Send("anyone?");
  EXPECT_EQ(duel.Server.Probe().Relay().HeldChunks(relayB->ServerSide()), 0u);
}

// Whoever logs in under a name that a paired user has just freed inherits nothing: the
// partner's stream does not reach the newcomer's relay connection.
TEST(Relay, ANewcomerUnderAFreedNameInheritsNoDuel) {
  TPairedDuel duel;
  auto relayB = duel.Connect("B");
  duel.A.Close();
  EXPECT_TRUE(duel.Server.PumpUntil([&] { return duel.Server.Probe().UserList().FindByName("A") == nullptr; }));
  TTestClient impostor(duel.Server, duel.Server.LobbyPort());
  LogIn(impostor, "A");
  TTestClient impostorRelay(duel.Server, duel.Server.RelayPort());
  impostorRelay.Send("A,ServerDuelConnect\r\n");
  relayB->Send("secret move");
  EXPECT_TRUE(impostorRelay.Silent(100ms));
  EXPECT_EQ(duel.User("A").GetDuelSocket(), nullptr);
  EXPECT_EQ(duel.User("B").GetOpponent(), "");
}

TEST(Relay, AQueueOverItsBoundClosesThatRelayConnection) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  const std::string piece(256 * 1024, 'q');
  int sent = 0;
  // Bounded: the queue bound is 16 such pieces.
  for (; sent < 40 && duel.User("A").GetDuelSocket() != nullptr; ++sent)
    relayA->Send(piece);
  EXPECT_LE(sent * piece.size(), TRelay::kMaxDuelQueueBytes + piece.size());
  EXPECT_TRUE(relayA->ClosedByServer());
  EXPECT_EQ(duel.User("A").GetOpponent(), "");
  EXPECT_EQ(duel.Server.Probe().Relay().HeldChunks(relayA->ServerSide()), 0u);
  // B binds to nothing waiting.
  auto relayB = duel.Connect("B");
  EXPECT_TRUE(relayB->Silent());
}

TEST(Relay, APartnerThatStopsReadingHoldsItsSenderBackAndLosesNothing) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  auto relayB = duel.Connect("B");
  // A writes while B reads nothing, until A's own socket takes no more.
  std::string sent;
  int stalls = 0;
  for (int i = 0; i < 1024 && stalls < 50; ++i) {
    const std::string piece(64 * 1024, static_cast<char>('a' + i % 26));
    ssize_t n = ::send(relayA->Fd(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    duel.Server.Pump(1ms);
    if (n > 0) {
      sent.append(piece, 0, static_cast<std::size_t>(n));
      stalls = 0;
    } else {
      ++stalls;
    }
  }
  ASSERT_EQ(stalls, 50) << "A was never held back";
  EXPECT_LE(relayB->ServerSide()->QueuedBytes(), TListener::kMaxReadPerEvent);
  EXPECT_NE(duel.User("B").GetDuelSocket(), nullptr);
  // Once B reads again every byte arrives, in order.
  const std::string received = relayB->ReadRaw(sent.size(), 10s);
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
  relayA->Send("after\r\n");
  EXPECT_EQ(relayB->ReadRaw(7), "after\r\n");
}

}  // namespace

// A relay connection links to its user's record, never owns it: once the records have
// gone without a departure (the registry cleared as the server stops), a chunk of a
// still-open relay connection reaches nobody, and its close tells nobody.
TEST(Relay, ABoundConnectionWhoseRecordsWentReachesNobody) {
  TPairedDuel duel;
  auto relayA = duel.Connect("A");
  auto relayB = duel.Connect("B");
  relayA->Send("before\r\n");
  EXPECT_EQ(relayB->ReadRaw(8), "before\r\n");
  duel.Server.RunEvent([&] { duel.Server.Probe().UserList().Clear(); });
  relayA->Send("A,after\r\n");
  EXPECT_TRUE(relayB->Silent(100ms)) << "the partner's record has gone";
  relayA->Close();
  ASSERT_TRUE(duel.Server.PumpUntil([&] { return duel.Server.Form().DuelServerSocket().ConnectionCount() == 1; }));
  EXPECT_TRUE(relayB->Silent(50ms)) << "no notice from a user who is not there";
  EXPECT_TRUE(duel.Server.FErrors.empty());
}
