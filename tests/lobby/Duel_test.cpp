/*
 * Checks, over client connections, how the lobby passes duel words between users and when it pairs
 * two of them. Each test starts its own server, logs its clients in and drains what the logins
 * sent, so that the next line read is the answer under test. Direct duel words are only handed on
 * to the addressee. A relayed duel has two steps: RequestServerDuel leaves an open proposal in the
 * sender's FServerDuelProposals, and ServerDuelOK from the addressee turns it into a pairing, read
 * back through GetOpponent. Where a message must be dropped, the tests check both the silence of
 * the clients and the unchanged user list.
 */
#include "support/LobbyUsers.h"

#include <gtest/gtest.h>

namespace {

// The status words are spelled as byte escapes so that the bytes sent do not depend on the
// encoding of this source file.
constexpr const char* kInDuel = "\x91\xce\x90\xed\x92\x86";      // 対戦中 in a duel
constexpr const char* kBreak = "\x8b\x78\x8c\x65";               // 休憩 taking a break
constexpr const char* kWantsDuel = "\x91\xce\x90\xed\x8a\xf3\x96\x5d";  // 対戦希望 wants a duel

// The name must belong to a logged-in user: FindByName gives null for an absent one, and the
// result is used unchecked. An empty string means no pairing.
std::string OpponentOf(TServerFixture& server, const char* name) { return server.Probe().UserList().FindByName(name)->GetOpponent(); }

// B is logged in as being in a duel and still gets each word, which shows that the addressee's
// status holds nothing back.
TEST(DirectDuel, EachWordIsPassedOnToTheAddresseeAlone) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), c(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B", kInDuel);
  LogIn(c, "C");
  Drain({&a, &b, &c});
  // The server renames the word on the way: the left column is what the sender writes, the right
  // one what the addressee reads.
  const struct {
    const char* Sent;
    const char* Received;
  } cases[] = {
      {"RequestDuel", "RequestedDuel"},
      {"DuelOK", "ReceiveDuelOK"},
      {"DuelNG", "ReceiveDuelNG"},
      {"RequestServerDuel", "RequestedServerDuel"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Sent);
    // Further fields are not passed on, and no status is looked at.
    a.SendMessage(std::string("A,") + row.Sent + ",B,extra,\"x y\"");
    // For the first row, A,RequestDuel,B,extra,"x y" arrives as A,RequestedDuel,</END>: the
    // sender's name, the renamed word and the terminator.
    EXPECT_EQ(b.ReadLine(), std::string("A,") + row.Received + ",</END>");
    EXPECT_TRUE(a.Silent());
    EXPECT_TRUE(c.Silent());
  }
  // Neither DuelOK nor a RequestServerDuel without its acceptance sets an opponent.
  EXPECT_EQ(OpponentOf(server, "A"), "");
  EXPECT_EQ(OpponentOf(server, "B"), "");
}

TEST(Duel, NobodyProposesToOrAcceptsItself) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  // With this status A's proposals can be accepted, so the silence below cannot come from the
  // status gate.
  LogIn(a, "A", kWantsDuel);
  LogIn(b, "B");
  Drain({&a, &b});
  // A request or acceptance naming its sender is dropped, whatever proposal came first;
  // a refusal asks nothing and still goes back to its sender.
  const struct {
    // A null Echoed means that the message must bring no answer at all.
    const char* Sent;
    const char* Echoed;
  } cases[] = {
      {"RequestDuel", nullptr},
      {"DuelOK", nullptr},
      {"RequestServerDuel", nullptr},
      {"ServerDuelOK", nullptr},
      {"DuelNG", "A,ReceiveDuelNG,</END>"},
  };
  // The rows share one server, so their order counts: ServerDuelOK comes after RequestServerDuel
  // and would find a proposal to oneself, had one been kept.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Sent);
    a.SendMessage(std::string("A,") + row.Sent + ",A");
    if (row.Echoed != nullptr) {
      EXPECT_EQ(a.ReadLine(), row.Echoed);
    }
    EXPECT_TRUE(a.Silent());
    EXPECT_TRUE(b.Silent());
  }
  EXPECT_EQ(OpponentOf(server, "A"), "");
  // The request to oneself must be dropped before it is stored, not just go unanswered.
  EXPECT_TRUE(server.Probe().UserList().FindByName("A")->FServerDuelProposals.empty());
  // Pairing with another user still works.
  PairForRelay(a, "A", b, "B");
  EXPECT_EQ(OpponentOf(server, "A"), "B");
}

// A dropped message brings no error line either, so the sender cannot tell why nothing happened.
TEST(DirectDuel, FailingMessagesAreDroppedSilently) {
  TServerFixture server;
  server.OpenListeners();
  // The stranger connects but is never logged in, so it has no user behind its connection.
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), stranger(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b});
  const struct {
    // The sending connection is kept apart from the name in field 0, so that a row can send under
    // a name that is not its own.
    TTestClient* From;
    const char* Message;
    const char* Why;
  } cases[] = {
      {&a, "A,RequestDuel,Nobody", "absent addressee"},
      {&a, "A,RequestDuel,b", "names compare case-sensitively"},
      {&b, "A,RequestDuel,B", "field 0 names another user"},
      {&stranger, "A,DuelOK,B", "a connection that has not logged in"},
      {&a, "A,RequestServerDuel,Nobody", "absent addressee of a relayed duel"},
      {&stranger, "B,ServerDuelOK,A", "acceptance from a connection that has not logged in"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    row.From->SendMessage(row.Message);
    EXPECT_TRUE(a.Silent());
    EXPECT_TRUE(b.Silent());
    EXPECT_TRUE(stranger.Silent());
  }
  // A's relayed request to Nobody must leave no proposal behind.
  EXPECT_TRUE(server.Probe().UserList().FindByName("A")->FServerDuelProposals.empty());
}

// A proposer taking a break passes the status gate; only its being in a duel is shown to stop an
// acceptance, further below.
TEST(ServerDuel, AcceptingAProposalPairsBothAndClosesIt) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  LogIn(a, "A", kBreak);
  LogIn(b, "B", kInDuel);
  Drain({&a, &b});
  // The accepter's own status is not looked at.
  PairForRelay(a, "A", b, "B");
  EXPECT_EQ(OpponentOf(server, "A"), "B");
  EXPECT_EQ(OpponentOf(server, "B"), "A");
  EXPECT_TRUE(server.Probe().UserList().FindByName("A")->FServerDuelProposals.empty());
  // Accepted once: a second acceptance finds no open proposal.
  b.SendMessage("B,ServerDuelOK,A");
  EXPECT_TRUE(a.Silent());
  EXPECT_TRUE(b.Silent());
}

TEST(ServerDuel, AnUnsolicitedAcceptanceSendsNothingAndPairsNobody) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), c(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  LogIn(c, "C");
  Drain({&a, &b, &c});
  // A has proposed nothing yet, so there is nothing for C to accept.
  c.SendMessage("C,ServerDuelOK,A");
  EXPECT_TRUE(a.Silent());
  EXPECT_TRUE(c.Silent());
  EXPECT_EQ(OpponentOf(server, "A"), "");
  EXPECT_EQ(OpponentOf(server, "C"), "");

  // Nor can a third user take over an existing pairing, or accept a proposal made to another.
  PairForRelay(a, "A", b, "B");
  // A may propose again while it is paired. This leaves a proposal open, but to B, so C's
  // acceptance must not match it.
  a.SendMessage("A,RequestServerDuel,B");
  EXPECT_EQ(b.ReadLine(), "A,RequestedServerDuel,</END>");
  c.SendMessage("C,ServerDuelOK,A");
  EXPECT_TRUE(a.Silent());
  EXPECT_TRUE(b.Silent());
  EXPECT_TRUE(c.Silent());
  EXPECT_EQ(OpponentOf(server, "A"), "B");
  EXPECT_EQ(OpponentOf(server, "C"), "");
}

// The gate is applied when the acceptance arrives, not when the proposal is made: B still receives
// the request of a proposer who is in a duel.
TEST(ServerDuel, TheProposersStatusGatesTheAcceptance) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  LogIn(a, "A", kInDuel);
  LogIn(b, "B");
  Drain({&a, &b});
  a.SendMessage("A,RequestServerDuel,B");
  EXPECT_EQ(b.ReadLine(), "A,RequestedServerDuel,</END>");
  b.SendMessage("B,ServerDuelOK,A");
  EXPECT_TRUE(a.Silent());
  EXPECT_TRUE(b.Silent());
  EXPECT_EQ(OpponentOf(server, "A"), "");
  EXPECT_EQ(OpponentOf(server, "B"), "");
  // Refused by the gate, the proposal stays open for when the status allows it.
  a.SendMessage(std::string("A,UserInfo,") + kWantsDuel + ",WaitOK");
  // Discards whatever the status change sent out, so that the next line each client reads belongs
  // to the acceptance.
  Drain({&a, &b});
  b.SendMessage("B,ServerDuelOK,A");
  // Both sides are told, each with the other's name in field 0.
  EXPECT_EQ(a.ReadLine(), "B,ReceiveServerDuelOK,</END>");
  EXPECT_EQ(b.ReadLine(), "A,ReceiveServerDuelOK,</END>");
  EXPECT_EQ(OpponentOf(server, "A"), "B");
}

// Proposals must not outlive a user, since a name can be taken again by somebody else. The clients
// are held by pointer so that one can be closed and replaced under the same name.
TEST(ServerDuel, AProposalClosesWhenEitherUserLeaves) {
  TServerFixture server;
  server.OpenListeners();
  auto a = std::make_unique<TTestClient>(server, server.LobbyPort());
  auto b = std::make_unique<TTestClient>(server, server.LobbyPort());
  LogIn(*a, "A");
  LogIn(*b, "B");
  Drain({a.get(), b.get()});

  // The addressee leaves; a newcomer under its name cannot accept.
  a->SendMessage("A,RequestServerDuel,B");
  EXPECT_EQ(b->ReadLine(), "A,RequestedServerDuel,</END>");
  b->Close();
  // The server must have removed the old B first; otherwise the new login would be refused because
  // the name is in use.
  ASSERT_TRUE(server.PumpUntil([&] { return server.Probe().UserList().FindByName("B") == nullptr; }));
  b = std::make_unique<TTestClient>(server, server.LobbyPort());
  LogIn(*b, "B");
  Drain({a.get(), b.get()});
  b->SendMessage("B,ServerDuelOK,A");
  EXPECT_TRUE(a->Silent());
  EXPECT_TRUE(b->Silent());

  // The proposer leaves; its successor under the same name proposed nothing.
  a->SendMessage("A,RequestServerDuel,B");
  EXPECT_EQ(b->ReadLine(), "A,RequestedServerDuel,</END>");
  a->Close();
  ASSERT_TRUE(server.PumpUntil([&] { return server.Probe().UserList().FindByName("A") == nullptr; }));
  a = std::make_unique<TTestClient>(server, server.LobbyPort());
  LogIn(*a, "A");
  Drain({a.get(), b.get()});
  b->SendMessage("B,ServerDuelOK,A");
  EXPECT_TRUE(a->Silent());
  EXPECT_TRUE(b->Silent());
  EXPECT_EQ(OpponentOf(server, "A"), "");
  EXPECT_EQ(OpponentOf(server, "B"), "");
}

// The addressee is looked up when the request arrives, so B's later login does not bring the
// request back to life.
TEST(ServerDuel, AProposalToAnAbsentUserIsNotKept) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  LogIn(a, "A");
  Drain({&a});
  a.SendMessage("A,RequestServerDuel,B");
  LogIn(b, "B");
  Drain({&a, &b});
  b.SendMessage("B,ServerDuelOK,A");
  EXPECT_TRUE(a.Silent());
  EXPECT_TRUE(b.Silent());
  EXPECT_EQ(OpponentOf(server, "B"), "");
}

TEST(ServerDuel, AnAcceptanceOverwritesEarlierPairingsOfBoth) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort()), c(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  LogIn(c, "C");
  Drain({&a, &b, &c});
  PairForRelay(a, "A", b, "B");
  PairForRelay(c, "C", a, "A");
  // A's opponent goes from B to C, while B still names A. Opponent names therefore need not be
  // mutual, and code that follows one must not assume that it points back.
  EXPECT_EQ(OpponentOf(server, "A"), "C");
  EXPECT_EQ(OpponentOf(server, "C"), "A");
  // The user the old pairing pointed to keeps its own opponent name.
  EXPECT_EQ(OpponentOf(server, "B"), "A");
}

}  // namespace
