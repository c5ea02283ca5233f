// What one hostile client can try, against the real server over loopback: each attack
// fails on the attacker, and the ordinary users keep their connections and their lines.
#include "app/AppTexts.h"
#include "app/HostileSupport.h"
#include "config/Texts.h"
#include "lobby/Lobby.h"
#include "net/Connection.h"
#include "net/Listener.h"
#include "relay/Relay.h"
#include "support/FakeDnsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <sched.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kToday = "log/access_2026_12_16.txt";

// Huge names would travel in every status list and arrival: a line past MaxLineBytes
// closes its connection, and a name past MaxNameBytes is refused like a forged one.
TEST(Hostile, HugeNamesReachNobody) {
  THostileServer server("");
  TBystanders users(server);
  std::vector<std::unique_ptr<TTestClient>> attackers;
  for (int i = 0; i < 9; ++i) {
    attackers.push_back(std::make_unique<TTestClient>(server, server.LobbyPort(), "127.0.0.2"));
    attackers.back()->Send(std::string(70 * 1024, 'N'));
  }
  for (auto& attacker : attackers)
    EXPECT_TRUE(attacker->ClosedByServer());
  EXPECT_EQ(server.Form().ServerSocket().ClosesByCause().at(TLobby::kClosedLineTooLong), 9u);

  TTestClient longName(server, server.LobbyPort(), "127.0.0.3");
  longName.SendMessage(std::string(65, 'L') + ",NewUser, ,WaitOK,0");
  EXPECT_EQ(longName.ReadLine(), "Admin,AccessDeny,</END>");
  TTestClient fits(server, server.LobbyPort(), "127.0.0.4");
  fits.SendMessage(std::string(64, 'F') + ",NewUser, ,WaitOK,0");
  EXPECT_EQ(fits.ReadLine().substr(0, 18), "Admin,AllStatus,3,");
  users.ExpectUnharmed(server);
  // The refused name is on record, cut to the bound.
  EXPECT_NE(ReadFileBytes(kToday).find("," + std::string(64, 'L') + ",127.0.0.3,"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(kToday).find(std::string(65, 'L')), std::string::npos);
}

// Every attempt is recorded, but a client's fields are cut before they are: the day's
// list and file grow by a bounded line per attempt, however much the client sends.
TEST(Hostile, LoginAttemptsCannotFillMemoryOrDisk) {
  THostileServer server("LoginRate=1000\r\n");
  TBystanders users(server);
  TTestClient attacker(server, server.LobbyPort(), "127.0.0.2");
  // Each message just fits under MaxLineBytes.
  const std::string big(15000, 'x');
  for (int i = 0; i < 40; ++i)
    attacker.SendMessage(big + ",NewUser, ,WaitOK,0," + big + ",2," + big + "," + big);
  EXPECT_TRUE(server.PumpUntil([&] { return server.Probe().Lobby().AccessLog().size() == 42; }));
  std::size_t longest = 0;
  for (const std::string& line : server.Probe().Lobby().AccessLog())
    longest = std::max(longest, line.size());
  EXPECT_LE(longest, 1024u + 64u);
  EXPECT_LE(ReadFileBytes(kToday).size(), 42u * (1024u + 64u + 2u));
  users.ExpectUnharmed(server);
}

// Refused logins at the allowed rate all day: past its daily budget an address's attempts
// are still answered but no longer written, and the operator hears which address it is.
TEST(Hostile, AnAddressPastItsAccessBudgetIsAnsweredButNotWritten) {
  THostileServer server("LoginRate=1000\r\nAccessLogBytesPerAddress=1024\r\n");
  TRecordingView view;
  server.Probe().SetView(&view);
  TBystanders users(server);
  TTestClient attacker(server, server.LobbyPort(), "127.0.0.2");
  const std::string tooLong(65, 'N');
  for (int i = 0; i < 30; ++i) {
    attacker.SendMessage(tooLong + ",NewUser, ,WaitOK,0");
    EXPECT_EQ(attacker.ReadLine(), "Admin,AccessDeny,</END>");
  }
  const std::string file = ReadFileBytes(kToday);
  std::size_t attackerBytes = 0, attackerLines = 0;
  for (std::size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2)
    if (file.compare(at, end - at, "") != 0 && file.substr(at, end - at).find(",127.0.0.2,") != std::string::npos) {
      attackerBytes += end + 2 - at;
      ++attackerLines;
    }
  EXPECT_LE(attackerBytes, 1024u);
  EXPECT_GE(attackerBytes, 1024u - 100u) << "the budget is used up, not refused early";
  const auto& budget = server.Probe().Lobby().AccessLogBudget();
  EXPECT_EQ(budget.OverBudget(), 30u - attackerLines);
  EXPECT_EQ(server.Probe().Lobby().AccessLog().size(), 2u + attackerLines) << "nor kept in memory";
  ASSERT_EQ(view.FErrors.size(), 1u) << "once a minute at most";
  EXPECT_NE(view.FErrors[0].find("127.0.0.2 x1"), std::string::npos) << view.FErrors[0];

  TTestClient newcomer(server, server.LobbyPort(), "127.0.0.3");
  LogIn(newcomer, "Newcomer");
  EXPECT_NE(ReadFileBytes(kToday).find(",Newcomer,127.0.0.3,"), std::string::npos) << "another address has its own budget";
  users.ExpectUnharmed(server);
  server.Probe().SetView(nullptr);
}

// On a log file system with little room left only successful logins are written: refused
// ones cannot use up what a legitimate login and the transcript need.
TEST(Hostile, ALowDiskKeepsItsRoomForSuccessfulLogins) {
  // A tmpfs of its own, in a mount namespace of this test process alone.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here";
  THostileServer server("LoginRate=1000\r\n");
  ASSERT_EQ(::mount("tmpfs", "log", "tmpfs", 0, "size=66m"), 0);
  // 63 MiB left: under the 64 MiB the server keeps.
  std::ofstream("log/filler", std::ios::binary) << std::string(3 << 20, 'f');
  TRecordingView view;
  server.Probe().SetView(&view);
  TTestClient attacker(server, server.LobbyPort(), "127.0.0.2");
  for (int i = 0; i < 5; ++i) {
    attacker.SendMessage(std::string(65, 'N') + ",NewUser, ,WaitOK,0");
    EXPECT_EQ(attacker.ReadLine(), "Admin,AccessDeny,</END>") << "still answered";
  }
  TTestClient user(server, server.LobbyPort(), "127.0.0.3");
  LogIn(user, "Alice");
  EXPECT_EQ(ReadFileBytes(kToday), "14:07:09,Alice,127.0.0.3,\r\n");
  EXPECT_EQ(server.Probe().Lobby().AccessLogBudget().LowDisk(), 5u);
  ASSERT_EQ(view.FErrors.size(), 1u) << "told once";
  EXPECT_NE(view.FErrors[0].find("less than 64 MiB free"), std::string::npos);
  server.Probe().SetView(nullptr);
  ::umount2("log", MNT_DETACH);
}

// Nothing a client makes the server hold is held for ever: a connection that never
// logs in, an incomplete line kept idle, a relay connection that never binds and a relay
// side whose partner never connects are all closed at their deadlines.
TEST(Hostile, NothingIsHeldPastItsDeadline) {
  THostileServer server("LoginTimeout=1\r\nRelayBindTimeout=1\r\nRelayWaitTimeout=1\r\n");
  TBystanders users(server);
  TTestClient silent(server, server.LobbyPort(), "127.0.0.2");
  TTestClient halfLine(server, server.LobbyPort(), "127.0.0.2");
  halfLine.Send("\"" + std::string(60000, 'h'));
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b, &users.FA, &users.FB});
  PairForRelay(a, "A", b, "B");
  // A relay connection comes only from where a paired user is; this one never binds.
  TTestClient unbound(server, server.RelayPort());
  TTestClient relayA(server, server.RelayPort());
  relayA.Send("A,ServerDuelConnect\r\n");
  relayA.Send(std::string(100000, 'q'));
  EXPECT_GT(server.Probe().Budget().HeldBytes(), 100000u);

  for (TTestClient* client : {&silent, &halfLine, &unbound, &relayA})
    EXPECT_TRUE(client->ClosedByServer(3s));
  const auto& lobby = server.Form().ServerSocket().ClosesByCause();
  const auto& relay = server.Form().DuelServerSocket().ClosesByCause();
  EXPECT_EQ(lobby.at(TLobby::kClosedNotLoggedIn), 2u);
  EXPECT_EQ(relay.at(TRelay::kClosedUnbound), 1u);
  EXPECT_EQ(relay.at(TRelay::kClosedWaiting), 1u);
  EXPECT_EQ(server.Probe().Lobby().CarriedBytes(), 0u);
  EXPECT_EQ(server.Probe().Budget().HeldBytes(), 0u);
  // Logged-in users have no deadline.
  EXPECT_FALSE(a.ClosedByServer(10ms));
  users.ExpectUnharmed(server);
}

// One address cannot take every descriptor: past its cap it is refused at accept, before
// anything else happens (no departure, no broadcast), and others still get in.
TEST(Hostile, OneAddressCannotTakeEveryConnection) {
  THostileServer server("MaxConnectionsPerAddress=3\r\n");
  TBystanders users(server);
  std::vector<std::unique_ptr<TTestClient>> flood;
  for (int i = 0; i < 6; ++i)
    flood.push_back(std::make_unique<TTestClient>(server, server.LobbyPort(), "127.0.0.2"));
  int refused = 0;
  for (auto& client : flood)
    refused += client->ServerSide() == nullptr && client->ClosedByServer(100ms);
  EXPECT_EQ(refused, 3);
  EXPECT_TRUE(users.FA.Silent()) << "a refused connection causes no status broadcast";
  EXPECT_EQ(server.Probe().Admission().Refusals().at(TAdmission::kPerAddressCap), 3u);
  TTestClient newcomer(server, server.LobbyPort(), "127.0.0.3");
  LogIn(newcomer, "Newcomer");
  EXPECT_NE(server.Probe().UserList().FindByName("Newcomer"), nullptr);
  users.ExpectUnharmed(server);
}

// Connecting and closing in a loop within every cap: past its connect rate the address is
// refused at accept, with no departure and no broadcast; the others get in.
TEST(Hostile, OneAddressCannotChurnConnectionsPastItsRate) {
  THostileServer server("ConnectRate=1\r\nMaxConnectionsPerAddress=64\r\n");
  TBystanders users(server);
  // Relay connections come only from an address with a paired user: the churner has two.
  TTestClient a(server, server.LobbyPort(), "127.0.0.2"), b(server, server.LobbyPort(), "127.0.0.2");
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b, &users.FA, &users.FB});
  PairForRelay(a, "A", b, "B");
  // Their two connections took the burst: it comes back.
  server.Pump(2100ms);
  int refused = 0;
  for (int i = 0; i < 30; ++i) {
    TTestClient churn(server, i % 2 == 0 ? server.LobbyPort() : server.RelayPort(), "127.0.0.2");
    refused += churn.ServerSide() == nullptr && churn.ClosedByServer(100ms);
  }
  // Both listeners draw on one rate: a burst of 2, plus one a second meanwhile.
  EXPECT_GE(refused, 22);
  EXPECT_LE(refused, 28);
  EXPECT_EQ(server.Probe().Admission().Refusals().at(TAdmission::kConnectRate), static_cast<std::uint64_t>(refused));
  TTestClient newcomer(server, server.LobbyPort(), "127.0.0.3");
  LogIn(newcomer, "Newcomer");
  users.ExpectUnharmed(server);
}

// Relay connections from an address with no paired user take their connect turn first:
// past the burst they are refused by the rate, so they cannot make each accept a look
// through every user of the lobby.
TEST(Hostile, UnpairedRelayConnectsAreHeldToTheConnectRate) {
  THostileServer server("ConnectRate=1\r\nMaxConnectionsPerAddress=64\r\n");
  TBystanders users(server);
  for (int i = 0; i < 30; ++i) {
    TTestClient churn(server, server.RelayPort(), "127.0.0.2");
    EXPECT_TRUE(churn.ServerSide() == nullptr && churn.ClosedByServer(100ms)) << "attempt " << i;
  }
  const auto& refusals = server.Probe().Admission().Refusals();
  // A burst of 2, plus one a second meanwhile, got as far as the pairing check.
  EXPECT_GE(refusals.at(TAdmission::kRelayNotPaired), 2u);
  EXPECT_LE(refusals.at(TAdmission::kRelayNotPaired), 6u);
  EXPECT_EQ(refusals.at(TAdmission::kRelayNotPaired) + refusals.at(TAdmission::kConnectRate), 30u);
  users.ExpectUnharmed(server);
}

// The listeners together stay under the connection cap, and the lobby keeps the part of
// it that unbound relay connections may not take.
TEST(Hostile, AllTheListenersTogetherStayUnderTheConnectionCap) {
  THostileServer server("MaxUnboundRelayConnections=2\r\n", [](TServerOptions& options) { options.FMaxConnections = 6; });
  TBystanders users(server);
  TTestClient a(server, server.LobbyPort(), "127.0.0.3"), b(server, server.LobbyPort(), "127.0.0.3");
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b, &users.FA, &users.FB});
  PairForRelay(a, "A", b, "B");
  TTestClient over(server, server.LobbyPort(), "127.0.0.5");
  EXPECT_TRUE(over.ClosedByServer()) << "four lobby connections, six less the two kept for relays";
  TTestClient relayA(server, server.RelayPort(), "127.0.0.3"), relayB(server, server.RelayPort(), "127.0.0.3");
  relayA.Send("A,ServerDuelConnect\r\n");
  relayB.Send("B,ServerDuelConnect\r\n");
  EXPECT_FALSE(relayB.ClosedByServer(10ms));
  TTestClient relayOver(server, server.RelayPort(), "127.0.0.3");
  EXPECT_TRUE(relayOver.ClosedByServer()) << "six in all";
  EXPECT_EQ(server.Probe().Admission().Refusals().at(TAdmission::kConnectionCap), 2u);
  users.ExpectUnharmed(server);
}

// A near-bound incomplete line that opens a quote, fed two bytes at a time, is still one
// message when it ends; past the bound it closes the connection.
TEST(Hostile, ATrickledQuotedLineIsOneMessageUntilItPassesTheBound) {
  THostileServer server("MaxLineBytes=65536\r\n");
  TBystanders users(server);
  TTestClient trickle(server, server.LobbyPort(), "127.0.0.2");
  trickle.Send("\"" + std::string(60000, 't'));
  for (int i = 0; i < 100; ++i)
    trickle.Send("tt");
  trickle.Send("\",NewUser, ,WaitOK,0,</END>\r\n");
  EXPECT_EQ(trickle.ReadLine(), "Admin,AccessDeny,</END>") << "dispatched once, whole: its name is too long";
  TTestClient over(server, server.LobbyPort(), "127.0.0.3");
  over.Send("\"" + std::string(65000, 'o'));
  // The server frees its side when it closes it: watch it through a weak pointer.
  const std::weak_ptr<TConnection> overSide = over.ServerSide()->weak_from_this();
  for (int i = 0; i < 300 && !overSide.expired() && overSide.lock()->Connected(); ++i)
    over.Send("oo");
  EXPECT_TRUE(over.ClosedByServer());
  users.ExpectUnharmed(server);
}

// A flood of messages slows its sender only: past the rate its connection is not read,
// and everything it sent still arrives, in order, at the rate.
TEST(Hostile, AFloodIsSlowedToTheRateAndNothingIsLostOrReordered) {
  THostileServer server("MessageRate=50\r\n");
  TBystanders users(server);
  TTestClient flooder(server, server.LobbyPort(), "127.0.0.2");
  LogIn(flooder, "Flood");
  Drain({&users.FA, &users.FB, &flooder});
  std::string burst;
  for (int i = 0; i < 200; ++i)
    burst += "Flood,Chat,\"" + std::to_string(i) + "\",</END>\r\n";
  flooder.Send(burst);
  // Three seconds' worth goes at once; the rest follows at fifty a second.
  EXPECT_LT(server.Probe().ChatHistory().Count(), 200u);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(users.FB.ReadLine(3s), "Flood,ServerChat,\"" + std::to_string(i) + "\",\"(12/16 14:07:09)\",</END>");
  users.ExpectUnharmed(server);
}

TEST(Hostile, LoginsFromOneAddressAreDelayedToTheLoginRate) {
  THostileServer server("LoginRate=2\r\nMaxConnectionsPerAddress=64\r\n");
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<TTestClient>(server, server.LobbyPort(), "127.0.0.2"));
    clients.back()->SendMessage("U" + std::to_string(i) + ",NewUser, ,WaitOK,0");
  }
  server.Pump(50ms);
  EXPECT_EQ(server.Probe().UserList().Count(), 10) << "a burst of five seconds' worth";
  EXPECT_TRUE(server.PumpUntil([&] { return server.Probe().UserList().Count() == 12; }, 3s));
  // Each delayed login counts once as delayed, however often its turn was asked, and once
  // under its outcome.
  EXPECT_EQ(server.Probe().Lobby().Stats().FLoginsRateDelayed, 2u);
  EXPECT_EQ(server.Probe().Lobby().Stats().FLoginsOk, 12u);
  // Another address is not held back by this one.
  TTestClient other(server, server.LobbyPort(), "127.0.0.3");
  LogIn(other, "Other");
  EXPECT_EQ(server.Probe().UserList().Count(), 13);
}

// Past the memory budget, the connections holding the most are closed first.
TEST(Hostile, TheLargestHoldersGoFirstWhenTheBudgetIsPassed) {
  THostileServer server("MemoryBudget=1048576\r\nMaxLineBytes=1048576\r\n");
  TBystanders users(server);
  std::vector<std::unique_ptr<TTestClient>> holders;
  for (int i = 0; i < 5; ++i) {
    holders.push_back(std::make_unique<TTestClient>(server, server.LobbyPort(), "127.0.0." + std::to_string(10 + i)));
    holders.back()->Send(std::string(i == 4 ? 700000 : 100000, 'm'));
  }
  EXPECT_TRUE(holders[4]->ClosedByServer());
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(holders[static_cast<std::size_t>(i)]->ClosedByServer(10ms)) << i;
  EXPECT_LE(server.Probe().Budget().HeldBytes(), 1048576u);
  EXPECT_EQ(server.Form().ServerSocket().ClosesByCause().at(TMemoryBudget::kClosedOverBudget), 1u);
  users.ExpectUnharmed(server);
}

// Errors a client causes reach the operator collapsed (one box, then one count a
// window), cut short, with the client's control bytes escaped.
/// The errors a shown report stands for: the first of a window stands for itself, the
/// one at the window's end for the repeats it counts.
std::uint64_t ErrorsShownBy(const std::string& text) {
  const std::string_view head = kRepeatedError.substr(0, kRepeatedError.find("%s"));
  const std::size_t at = text.find(head);
  return at == std::string::npos ? 1 : std::stoull(text.substr(at + head.size()));
}

TEST(Hostile, BadLoginsCannotFloodTheOperator) {
  constexpr auto kWindow = 1s;
  THostileServer server("LoginRate=1000\r\n", [&](TServerOptions& options) { options.FErrorWindow = kWindow; });
  TRecordingView view;
  server.Probe().SetView(&view);
  TTestClient attacker(server, server.LobbyPort(), "127.0.0.2");
  // Quoted, so the control bytes stay in the field.
  const std::string field = "\"\x1b[2J\x1b]0;owned\x07" + std::string(50000, '9') + "\"";
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i)
    attacker.SendMessage("Bad,NewUser, ,WaitOK," + field);
  auto shown = [&] {
    std::uint64_t errors = 0;
    for (const std::string& text : view.FErrors)
      errors += ErrorsShownBy(text);
    return errors;
  };
  EXPECT_TRUE(server.PumpUntil([&] { return shown() == 40; }, 10s)) << "every bad login is accounted for";
  // However slowly the 40 arrive, each window shows one report of the kind.
  const auto windows = (std::chrono::steady_clock::now() - began) / kWindow + 1;
  EXPECT_GE(view.FErrors.size(), 2u);
  EXPECT_LE(view.FErrors.size(), static_cast<std::size_t>(windows));
  for (const std::string& text : view.FErrors) {
    EXPECT_LE(text.size(), 400u);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("\\x1b[2J"), std::string::npos);
  }
  EXPECT_NE(view.FErrors[0].find(std::string(kNotAnInteger.substr(3, 10))), std::string::npos) << "the message keeps its own words";
  server.Probe().SetView(nullptr);
}

/// A name server for the test on a thread of its own, so that it answers whatever the
/// server's loop is doing.
class TDnsThread {
public:
  TDnsThread() : FWork(boost::asio::make_work_guard(FIo)), FServer(FIo), FThread([this] { FIo.run(); }) {}
  ~TDnsThread() {
    FWork.reset();
    FIo.stop();
    FThread.join();
  }
  /// Set before the thread answers anything about the address.
  void Set(const std::string& address, TFakeDnsServer::TReply reply) {
    boost::asio::post(FIo, [this, address, reply] { FServer.Set(address, reply); });
  }
  std::string Servers() const { return FServer.Servers(); }

private:
  boost::asio::io_context FIo;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> FWork;
  TFakeDnsServer FServer;
  std::thread FThread;
};

// Reverse lookups run side by side: ten slow ones do not hold up a fast one, and an
// address whose name came too late for its first attempt meets its host entry at the next.
TEST(Hostile, SlowReverseLookupsHoldNobodyUpAndHostEntriesStillApply) {
  TDnsThread dns;
  for (int i = 10; i < 20; ++i)
    dns.Set("127.0.0." + std::to_string(i), TFakeDnsServer::Named("slow.example", 2s));
  dns.Set("127.0.0.3", TFakeDnsServer::Named("quick.example"));
  dns.Set("127.0.0.4", TFakeDnsServer::Named("evil.example", 1s));
  THostileServer server("DNSFlag=True\r\n", [&](TServerOptions& options) {
    options.FLookupTimeout = 500ms;
    options.FNameServers = dns.Servers();
  });
  server.RunEvent([&] { server.Probe().Lobby().SetDenyEntries({"evil.example"}); });
  std::vector<std::unique_ptr<TTestClient>> slow;
  for (int i = 10; i < 20; ++i) {
    slow.push_back(std::make_unique<TTestClient>(server, server.LobbyPort(), "127.0.0." + std::to_string(i)));
    slow.back()->SendMessage("Slow" + std::to_string(i) + ",NewUser, ,WaitOK,0");
  }
  TTestClient quick(server, server.LobbyPort(), "127.0.0.3");
  quick.SendMessage("Quick,NewUser, ,WaitOK,0");
  EXPECT_EQ(quick.ReadLine(400ms).substr(0, 16), "Admin,AllStatus,") << "not held up by the slow ones";
  EXPECT_NE(ReadFileBytes(kToday).find("Quick,127.0.0.3,quick.example"), std::string::npos);

  TTestClient evil(server, server.LobbyPort(), "127.0.0.4");
  evil.SendMessage("Evil,NewUser, ,WaitOK,0");
  EXPECT_EQ(evil.ReadLine().substr(0, 16), "Admin,AllStatus,") << "its name came too late for this attempt";
  EXPECT_NE(ReadFileBytes(kToday).find("Evil,127.0.0.4,(unknown)"), std::string::npos);
  server.Pump(1s);
  TTestClient again(server, server.LobbyPort(), "127.0.0.4");
  again.SendMessage("Evil2,NewUser, ,WaitOK,0");
  EXPECT_EQ(again.ReadLine(), "Admin,AccessDeny,</END>") << "the name the lookup brought since";
}

// "強制切断" on a client that ignores it: it is disconnected all the same, with the usual
// departure.
TEST(Hostile, AUserForcedOffThatStaysIsDisconnected) {
  THostileServer server("", [](TServerOptions& options) { options.FForcedCloseAfter = 200ms; });
  TBystanders users(server);
  TTestClient stubborn(server, server.LobbyPort(), "127.0.0.2");
  LogIn(stubborn, "Stubborn");
  Drain({&users.FA, &users.FB, &stubborn});
  server.RunEvent([&] { server.Probe().Desk().Disconnect(server.Probe().UserList().FindByName("Stubborn")->GetId(), {"console", "127.0.0.1"}); });
  EXPECT_EQ(stubborn.ReadLine(), "Admin,AccessDeny,</END>");
  EXPECT_TRUE(stubborn.ClosedByServer());
  EXPECT_EQ(users.FA.ReadLine(), "Admin,DisconnectUser,Stubborn,\"(12/16 14:07:09)\",</END>");
  EXPECT_EQ(server.Probe().UserList().FindByName("Stubborn"), nullptr);
  users.ExpectUnharmed(server);
}


// 160 users from 10 addresses, each within every cap of its own, chat as fast as they
// may: each user gets no more chat than the broadcast budget a second, so a reader on a
// slow link keeps up; each sender's lines still come whole and in order, and a quiet user
// of another address is not kept waiting behind the crowd.
TEST(Hostile, ACrowdOfChattersIsHeldToTheBroadcastBudget) {
  THostileServer server("LoginRate=1000\r\n");
  // The crowd's logins gather their status lists, as a busy lobby's would.
  server.Probe().Settings().FLimits.FStatusCoalesceMs = 500;
  TBystanders users(server);
  TTestClient slow(server, server.LobbyPort(), "127.0.0.203");
  const int small = 4096;
  ::setsockopt(slow.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  LogIn(slow, "Slow");
  std::vector<std::unique_ptr<TTestClient>> crowd;
  for (int address = 1; address <= 10; ++address)
    for (int k = 0; k < 16; ++k) {
      crowd.push_back(std::make_unique<TTestClient>(server, server.LobbyPort(), "127.0.1." + std::to_string(address)));
      LogIn(*crowd.back(), "C" + std::to_string(address) + "_" + std::to_string(k));
    }
  ASSERT_EQ(server.Probe().UserList().Count(), 163);
  server.Pump(600ms);
  Drain({&users.FA, &users.FB});
  std::vector<TEagerSender> senders;
  for (auto& client : crowd)
    senders.push_back({*client, {}});

  // Twenty lines of about 319 bytes a second from each, for three seconds.
  const std::string pad(280, 'p');
  std::string seen, quiet;
  const auto began = std::chrono::steady_clock::now();
  char sink[5000];
  for (int round = 0; round < 60; ++round) {
    for (std::size_t i = 0; i < senders.size(); ++i) {
      const int address = static_cast<int>(i / 16) + 1, k = static_cast<int>(i % 16);
      senders[i].Send("C" + std::to_string(address) + "_" + std::to_string(k) + ",Chat,\"" + std::to_string(round) + " " + pad +
                      "\",</END>\r\n");
    }
    if (round == 40)
      users.FA.SendMessage("Alice,Chat,\"quiet\"");
    seen += users.FB.ReadRaw(static_cast<std::size_t>(-1), 50ms);
    // About 100 kB a second.
    (void)::recv(slow.Fd(), sink, sizeof sink, MSG_DONTWAIT);
    if (round == 40)
      quiet = seen;
  }
  seen += users.FB.ReadRaw(static_cast<std::size_t>(-1), 10ms);
  // The rounds last longer than their three seconds on a loaded machine (a sanitizer
  // build): the budget refills for as long as they really took.
  const double seconds = std::max(3.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  const std::size_t budget = 65536;
  std::size_t chatBytes = 0;
  std::map<std::string, int> next;
  std::size_t lineStart = 0, aliceAt = std::string::npos;
  for (std::size_t end; (end = seen.find("\r\n", lineStart)) != std::string::npos; lineStart = end + 2) {
    const std::string line = seen.substr(lineStart, end - lineStart);
    const std::size_t field = line.find(",ServerChat,\"");
    if (field == std::string::npos)
      continue;
    chatBytes += line.size() + 2;
    const std::string name = line.substr(0, field);
    if (name == "Alice") {
      aliceAt = lineStart;
      continue;
    }
    // Each sender's lines come in order with none left out.
    ASSERT_EQ(std::stoi(line.substr(field + 13)), next[name]++) << line.substr(0, 40);
  }
  EXPECT_LE(chatBytes, static_cast<std::size_t>((seconds + 1.5) * budget)) << "the rounds' " << seconds
                                                                          << " s worth and the burst, not the crowd's 1.2 MB a second";
  EXPECT_GT(chatBytes, 2 * budget) << "the budget is used";
  EXPECT_GT(server.Probe().Lobby().Stats().FChatLinesWaited, 0u);
  ASSERT_NE(aliceAt, std::string::npos) << "the quiet user's line came while the crowd still waited";
  EXPECT_LT(aliceAt, quiet.size() + 30000) << "it went ahead of the crowd's waiting lines";
  EXPECT_FALSE(slow.ClosedByServer(1ms)) << "the slow reader keeps its connection";
  EXPECT_NE(server.Probe().UserList().FindByName("Slow"), nullptr);
}

// A crowd of unauthenticated half-lines from many addresses passes the memory budget: the
// budget takes from the addresses that hold the most, and a user's relay data held for its
// partner, larger than any one attacker's connection, survives and is delivered.
TEST(Hostile, TheMemoryBudgetTakesFromTheCrowdedAddressesNotTheHonestHolder) {
  THostileServer server("MemoryBudget=1048576\r\n");
  TBystanders users(server);
  TTestClient a(server, server.LobbyPort(), "127.0.0.5"), b(server, server.LobbyPort(), "127.0.0.6");
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b, &users.FA, &users.FB});
  PairForRelay(a, "A", b, "B");
  TTestClient relayA(server, server.RelayPort(), "127.0.0.5");
  relayA.Send("A,ServerDuelConnect\r\n");
  const std::string held(32000, 'q');
  relayA.Send(held);
  ASSERT_TRUE(server.PumpUntil([&] { return server.Probe().Budget().HeldBytes() >= 32000; }));

  // 24 addresses of 4 connections, 16,000 bytes each: 1.5 MB against a 1 MiB budget.
  std::vector<std::unique_ptr<TTestClient>> crowd;
  for (int address = 1; address <= 24; ++address)
    for (int k = 0; k < 4; ++k) {
      crowd.push_back(std::make_unique<TTestClient>(server, server.LobbyPort(), "127.0.2." + std::to_string(address)));
      crowd.back()->Send("\"" + std::string(16000, 'h'));
    }
  int closed = 0;
  for (auto& client : crowd)
    closed += client->ClosedByServer(5ms);
  EXPECT_GE(closed, 24) << "about a third of the crowd goes";
  EXPECT_LE(server.Probe().Budget().HeldBytes(), 1048576u);
  EXPECT_FALSE(relayA.ClosedByServer(1ms)) << "the honest holder keeps its connection";
  TTestClient relayB(server, server.RelayPort(), "127.0.0.6");
  relayB.Send("B,ServerDuelConnect\r\n");
  EXPECT_EQ(relayB.ReadRaw(held.size()), held) << "and its bytes reach the partner";
  users.ExpectUnharmed(server);
}

// Relay connections from 128 addresses that have no paired user are refused at accept,
// and cannot take the connections a newcomer's login needs; an address's paired users may
// hold one relay connection each and one more; those unbound have a cap of their own.
TEST(Hostile, RelayHoldersCannotLockOutTheLobby) {
  THostileServer server("MaxUnboundRelayConnections=3\r\n", [](TServerOptions& options) { options.FMaxConnections = 100; });
  TBystanders users(server);
  std::vector<std::unique_ptr<TTestClient>> holders;
  for (int address = 1; address <= 128; ++address)
    holders.push_back(std::make_unique<TTestClient>(server, server.RelayPort(), "127.0.3." + std::to_string(address)));
  int refused = 0;
  for (auto& holder : holders)
    refused += holder->ServerSide() == nullptr && holder->ClosedByServer(50ms);
  EXPECT_EQ(refused, 128);
  const auto& refusals = server.Probe().Admission().Refusals();
  EXPECT_EQ(refusals.at(TAdmission::kRelayNotPaired), 128u);

  // A paired pair on one address: two users, so three relay connections and no fourth.
  TTestClient a(server, server.LobbyPort(), "127.0.0.7"), b(server, server.LobbyPort(), "127.0.0.7");
  LogIn(a, "A");
  LogIn(b, "B");
  Drain({&a, &b, &users.FA, &users.FB});
  PairForRelay(a, "A", b, "B");
  std::vector<std::unique_ptr<TTestClient>> relays;
  for (int i = 0; i < 4; ++i)
    relays.push_back(std::make_unique<TTestClient>(server, server.RelayPort(), "127.0.0.7"));
  EXPECT_NE(relays[2]->ServerSide(), nullptr);
  EXPECT_EQ(relays[3]->ServerSide(), nullptr);
  EXPECT_EQ(refusals.at(TAdmission::kRelayNotPaired), 129u);
  // Three unbound fill the cap. Another address's first takes the place of the oldest of
  // them (two addresses: a share of two each); its second finds nobody two ahead of it.
  TTestClient c(server, server.LobbyPort(), "127.0.0.8"), d(server, server.LobbyPort(), "127.0.0.8");
  LogIn(c, "C");
  LogIn(d, "D");
  Drain({&a, &b, &c, &d, &users.FA, &users.FB});
  PairForRelay(c, "C", d, "D");
  TTestClient relayC(server, server.RelayPort(), "127.0.0.8");
  EXPECT_NE(relayC.ServerSide(), nullptr);
  EXPECT_TRUE(relays[0]->ClosedByServer());
  TTestClient relayD(server, server.RelayPort(), "127.0.0.8");
  EXPECT_EQ(relayD.ServerSide(), nullptr);
  EXPECT_EQ(refusals.at(TAdmission::kUnboundRelayCap), 1u);
  // One binds and makes room.
  relays[1]->Send("A,ServerDuelConnect\r\n");
  server.Pump(20ms);
  TTestClient relayD2(server, server.RelayPort(), "127.0.0.8");
  EXPECT_NE(relayD2.ServerSide(), nullptr);

  TTestClient newcomer(server, server.LobbyPort(), "127.0.0.9");
  LogIn(newcomer, "Newcomer");
  EXPECT_NE(server.Probe().UserList().FindByName("Newcomer"), nullptr);
  users.ExpectUnharmed(server);
}

// Sixteen addresses, each with one lobby connection holding four users paired among
// themselves, keep opening relay connections that never bind: together they could hold
// more than every unbound place. Each address keeps no more than its share, so a pair
// that comes to play gets both its places at once and binds, try after try.
TEST(Hostile, AddressesHoldingUnboundRelaysLeaveAPairItsPlaces) {
  THostileServer server("MaxUnboundRelayConnections=64\r\nStatusCoalesceMs=0\r\nLoginRate=1000\r\n");
  TBystanders users(server);
  // The handshake without reading the replies, which the periodic lists can precede.
  auto pair = [&](TTestClient& proposer, const std::string& a, TTestClient& accepter, const std::string& b) {
    TUserInfo& proposing = *server.Probe().UserList().FindByName(a);
    proposer.SendMessage(a + ",RequestServerDuel," + b);
    if (!server.PumpUntil([&] { return !proposing.FServerDuelProposals.empty(); }))
      return false;
    accepter.SendMessage(b + ",ServerDuelOK," + a);
    return server.PumpUntil([&] { return proposing.GetOpponent() == b; });
  };
  struct THolder {
    std::string FAddress;
    std::unique_ptr<TTestClient> FLobby;
    std::vector<std::unique_ptr<TTestClient>> FRelays;
  };
  std::vector<THolder> holders(16);
  for (std::size_t h = 0; h < holders.size(); ++h) {
    THolder& holder = holders[h];
    holder.FAddress = "127.0.4." + std::to_string(h + 1);
    holder.FLobby = std::make_unique<TTestClient>(server, server.LobbyPort(), holder.FAddress);
    const std::string name = "H" + std::to_string(h) + "_";
    for (int u = 0; u < 4; ++u) {
      LogIn(*holder.FLobby, name + std::to_string(u));
      Drain({holder.FLobby.get()});
    }
    ASSERT_TRUE(pair(*holder.FLobby, name + "0", *holder.FLobby, name + "1"));
    ASSERT_TRUE(pair(*holder.FLobby, name + "2", *holder.FLobby, name + "3"));
  }
  // Each address opens relay connections until one is refused (five at most: its four
  // paired users and one more).
  auto topUp = [&] {
    for (THolder& holder : holders)
      for (int i = 0; i < 6; ++i) {
        holder.FRelays.push_back(std::make_unique<TTestClient>(server, server.RelayPort(), holder.FAddress));
        if (holder.FRelays.back()->ServerSide() == nullptr)
          break;
      }
  };
  topUp();
  EXPECT_EQ(server.Form().DuelServerSocket().ConnectionCount(), 64u) << "the holders fill every unbound place";

  TTestClient ann(server, server.LobbyPort(), "127.0.0.31"), ben(server, server.LobbyPort(), "127.0.0.32");
  LogIn(ann, "Ann");
  LogIn(ben, "Ben");
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    topUp();
    Drain({&ann, &ben});
    ASSERT_TRUE(pair(ann, "Ann", ben, "Ben"));
    const auto start = std::chrono::steady_clock::now();
    TTestClient relayAnn(server, server.RelayPort(), "127.0.0.31"), relayBen(server, server.RelayPort(), "127.0.0.32");
    ASSERT_NE(relayAnn.ServerSide(), nullptr);
    ASSERT_NE(relayBen.ServerSide(), nullptr);
    relayAnn.Send("Ann,ServerDuelConnect\r\n");
    relayBen.Send("Ben,ServerDuelConnect\r\n");
    EXPECT_TRUE(server.PumpUntil([&] {
      return server.Probe().UserList().FindByName("Ann")->GetDuelSocket() != nullptr &&
             server.Probe().UserList().FindByName("Ben")->GetDuelSocket() != nullptr;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    relayAnn.Send("move\r\n");
    EXPECT_EQ(relayBen.ReadRaw(6), "move\r\n");
    relayAnn.Close();
    relayBen.Close();
    ASSERT_TRUE(server.PumpUntil([&] { return server.Probe().UserList().FindByName("Ben")->GetDuelSocket() == nullptr; }));
  }
  // No address holds more than its share of sixteen.
  for (const THolder& holder : holders) {
    std::size_t open = 0;
    for (TConnection* relay : server.Form().DuelServerSocket().Connections())
      open += relay->Peer().ToString() == holder.FAddress;
    EXPECT_LE(open, 64u / holders.size()) << holder.FAddress;
  }
  EXPECT_GT(server.Form().DuelServerSocket().ClosesByCause().at(TAdmission::kClosedUnboundShare), 0u);
  users.ExpectUnharmed(server);
}

}  // namespace
