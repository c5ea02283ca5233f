#include "lobby/Lobby.h"
#include "config/Texts.h"
#include "lobby/LoginSupport.h"
#include "support/FakeDnsThread.h"

#include <gtest/gtest.h>

namespace {

/// The server's own resolver asks the fake name server, which answers on its own thread.
std::function<void(TServerOptions&)> WithLookup(const TFakeDnsThread& dns, std::chrono::milliseconds timeout) {
  return [servers = dns.Servers(), timeout](TServerOptions& options) {
    options.FNameServers = servers;
    options.FLookupTimeout = timeout;
  };
}

}  // namespace

TEST(LoginLookup, OthersAreServedWhileALoginWaitsAndItsOwnMessagesWaitBehindIt) {
  // Ann's address is named only after her login's bound; her later logins find the name.
  TFakeDnsThread dns({{"127.0.0.2", TFakeDnsServer::Named("host.example", 1000ms)}, {"127.0.0.1", TFakeDnsServer::Named("host.example")}});
  TLoginServer server(WithLookup(dns, 700ms));
  server.Probe().Settings().FDNSFlag = true;

  TTestClient ann(server, server.LobbyPort(), "127.0.0.2");
  const auto started = std::chrono::steady_clock::now();
  // A second login in the same read, and a third in a later read, wait behind the first.
  ann.Send("Ann,NewUser, ,WaitOK,0,</END>\r\nAnn2,NewUser, ,WaitOK,0,</END>\r\n");
  ann.SendMessage("Ann3,NewUser, ,WaitOK,0");

  server.FClock.FTime.FSecond = 20;
  TTestClient bob(server, server.LobbyPort());
  bob.SendMessage("Bob,NewUser, ,WaitOK,0");
  EXPECT_EQ(bob.ReadLine(), "Admin,AllStatus,1,Bob,127.0.0.1, ,WaitOK,</END>");
  bob.ReadLine();
  bob.ReadLine();
  EXPECT_EQ(bob.ReadLine(), "Admin,IPAddressCheck,127.0.0.1,</END>");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "Bob did not wait for Ann's lookup";
  EXPECT_TRUE(ann.Silent(10ms)) << "Ann still waits";

  // Ann, Ann2 and Ann3 are users of one connection: it receives each broadcast once
  // for each of them.
  const std::string bobUser = ",127.0.0.1, ,WaitOK";
  const std::string user = ",127.0.0.2, ,WaitOK";
  const std::string version = "Admin,ServerVersion,2,123,</END>";
  const std::string address = "Admin,IPAddressCheck,127.0.0.2,</END>";
  std::vector<std::string> expected{"Admin,AllStatus,2,Bob" + bobUser + ",Ann" + user + ",</END>",
                                    "Admin,ConnectUser,Ann,\"(12/16 14:07:20)\",</END>", version, address};
  for (const char* name : {"Ann2", "Ann3"}) {
    const int copies = name == std::string("Ann2") ? 2 : 3;
    const std::string status = copies == 2 ? "Admin,AllStatus,3,Bob" + bobUser + ",Ann" + user + ",Ann2" + user + ",</END>"
                                           : "Admin,AllStatus,4,Bob" + bobUser + ",Ann" + user + ",Ann2" + user + ",Ann3" + user + ",</END>";
    expected.insert(expected.end(), copies, status);
    expected.insert(expected.end(), copies, "Admin,ConnectUser," + std::string(name) + ",\"(12/16 14:07:20)\",</END>");
    expected.push_back(version);
    expected.push_back(address);
  }
  for (const auto& line : expected)
    EXPECT_EQ(ann.ReadLine(2s), line);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
  // The first lookup's late answer changes nothing.
  EXPECT_TRUE(ann.Silent(1000ms));
  EXPECT_EQ(ReadWholeFile(kToday),
            "14:07:20,Bob,127.0.0.1,host.example\r\n"
            "14:07:09,Ann,127.0.0.2,(unknown)\r\n"
            "14:07:20,Ann2,127.0.0.2,host.example\r\n"
            "14:07:20,Ann3,127.0.0.2,host.example\r\n");
  EXPECT_EQ(server.Probe().UserList().Count(), 4);
  EXPECT_TRUE(server.FErrors.empty());
}

TEST(LoginLookup, ALoginErrorAbandonsTheRestOfItsReadOnly) {
  TFakeDnsThread dns({{"127.0.0.1", TFakeDnsServer::Named("host.example", 200ms)}});
  TLoginServer server(WithLookup(dns, 2s));
  server.Probe().Settings().FDNSFlag = true;
  TTestClient ann(server, server.LobbyPort());
  // Five fields: the integer error comes after the lookup.
  ann.Send("Ann,NewUser, ,WaitOK,</END>\r\nAnn2,NewUser, ,WaitOK,0,</END>\r\n");
  ann.SendMessage("Ann3,NewUser, ,WaitOK,0");
  EXPECT_EQ(ann.ReadLine(), "Admin,AllStatus,1,Ann3,127.0.0.1, ,WaitOK,</END>");
  EXPECT_EQ(server.FErrors, std::vector<std::string>{FormatText(kNotAnInteger, "</END>")});
  EXPECT_EQ(ReadWholeFile(kToday), "14:07:09,Ann,127.0.0.1,host.example\r\n14:07:09,Ann3,127.0.0.1,host.example\r\n");
}

TEST(LoginLookup, AConnectionThatGoesWhileItsLookupWaitsIsOnlyRecorded) {
  TFakeDnsThread dns({{"127.0.0.1", TFakeDnsServer::Named("host.example")}, {"127.0.0.2", TFakeDnsServer::Named("host.example", 200ms)}});
  TLoginServer server(WithLookup(dns, 2s));
  server.Probe().Settings().FDNSFlag = true;
  TTestClient bob(server, server.LobbyPort());
  bob.Login("Bob");
  {
    TTestClient ann(server, server.LobbyPort(), "127.0.0.2");
    ann.Send("Ann,NewUser, ,WaitOK,0,</END>\r\nAnn2,NewUser, ,WaitOK,0,</END>\r\n");
  }
  ASSERT_TRUE(server.PumpUntil([&] { return ReadWholeFile(kToday).find("Ann") != std::string::npos; }));
  EXPECT_TRUE(bob.Silent(100ms)) << "nobody hears of Ann";
  EXPECT_EQ(ReadWholeFile(kToday), "14:07:09,Bob,127.0.0.1,host.example\r\n14:07:09,Ann,127.0.0.2,host.example\r\n");
  EXPECT_EQ(server.Probe().UserList().Count(), 1);
  EXPECT_TRUE(server.FErrors.empty());
}

// What a connection holds while its login waits (the messages behind the login, a half
// line) goes with the connection, before the lookup has answered; the late answer only
// records the attempt.
TEST(LoginLookup, AConnectionThatGoesWhileItsLookupWaitsLeavesNothingHeld) {
  TFakeDnsThread dns({{"127.0.0.2", TFakeDnsServer::Named("host.example", 500ms)}});
  TLoginServer server(WithLookup(dns, 2s));
  server.Probe().Settings().FDNSFlag = true;
  {
    TTestClient ann(server, server.LobbyPort(), "127.0.0.2");
    ann.Send("Ann,NewUser, ,WaitOK,0,</END>\r\nAnn2,NewUser, ,WaitOK,0,</END>\r\nAnn,Chat,\"half");
    ASSERT_TRUE(server.PumpUntil([&] { return server.Probe().Budget().HeldBytes() > 0 && server.Probe().Lobby().CarriedBytes() > 0; }));
  }
  ASSERT_TRUE(server.PumpUntil([&] { return server.Form().ServerSocket().ConnectionCount() == 0; }));
  EXPECT_EQ(server.Probe().Budget().HeldBytes(), 0u);
  EXPECT_EQ(server.Probe().Lobby().CarriedBytes(), 0u);
  ASSERT_TRUE(server.PumpUntil([&] { return ReadWholeFile(kToday).find("Ann") != std::string::npos; }));
  server.Pump(50ms);
  EXPECT_EQ(ReadWholeFile(kToday), "14:07:09,Ann,127.0.0.2,host.example\r\n") << "Ann2 waited behind the login, and went with it";
  EXPECT_EQ(server.Probe().UserList().Count(), 0);
  EXPECT_TRUE(server.FErrors.empty());
}

TEST(LoginLookup, ClosesAConnectionThatPilesUpMessagesBehindItsLogin) {
  TFakeDnsThread dns({{"127.0.0.1", TFakeDnsServer::Silent()}});
  TLoginServer server(WithLookup(dns, 5s));
  server.Probe().Settings().FDNSFlag = true;
  // The message rate would hold the flood back before it reached the login.
  server.Probe().Settings().FLimits.FMessageRate = 100000;
  TTestClient ann(server, server.LobbyPort());
  ann.SendMessage("Ann,NewUser, ,WaitOK,0");
  // Just enough for the last line to pass the bound, so that all of it has been sent.
  const std::string line = "Ann,Chat,\"just a line of chat\",</END>";
  std::string flood;
  for (std::size_t held = 0; held <= TLobby::kMaxHeldBehindLogin; held += line.size())
    flood += line + "\r\n";
  ann.Send(flood);
  EXPECT_TRUE(ann.ClosedByServer());
}

TEST(LoginLookup, TheSystemResolverGivesTheLoopbackItsNameOrNone) {
  TLoginServer server([](TServerOptions& options) { options.FLookupTimeout = 3s; });
  server.Probe().Settings().FDNSFlag = true;
  TTestClient client(server, server.LobbyPort());
  client.Login("Ann");
  EXPECT_EQ(server.Probe().UserList().Count(), 1);
  const std::string file = ReadWholeFile(kToday);
  ASSERT_TRUE(file.starts_with("14:07:09,Ann,127.0.0.1,")) << file;
  EXPECT_EQ(file.find("127.0.0.1", 20), std::string::npos) << "the address itself is no name: " << file;
}
