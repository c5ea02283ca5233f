// Users behind one address (a shared NAT, a mobile carrier): a flooder among them takes
// what its address's rates leave, and holds up nobody else there who keeps within a share.
#include "app/HostileSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// A flooder sends chat as fast as it may, far more than its address's message rate (and,
// with the larger lines, its address's part of the broadcast budget). An honest user on the
// same address sending 4 lines a second, within its share of either, gets every line back at
// once; the flooder still gets the rest, in order, and users elsewhere are unharmed.
TEST(SharedAddress, AFlooderHoldsUpNobodyOfItsAddressWithinTheirShare) {
  struct TCase {
    const char* FKeys;
    std::size_t FPad;
    int FLines;
    const char* FWhy;
  };
  const TCase cases[] = {
      {"", 8, 400, "the message rate: twenty seconds' worth of the address's rate at once"},
      {"BroadcastBytesPerSecond=8192\r\n", 2000, 60, "the broadcast budget: the flooder's lines alone would take all of it"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FWhy);
    THostileServer server(c.FKeys);
    TBystanders users(server);
    TTestClient flooder(server, server.LobbyPort(), "127.0.0.2"), honest(server, server.LobbyPort(), "127.0.0.2");
    LogIn(flooder, "Flood");
    LogIn(honest, "Honest");
    Drain({&users.FA, &users.FB, &flooder, &honest});

    TEagerSender flood{flooder, {}};
    const std::string pad(c.FPad, 'p');
    std::string burst;
    for (int i = 0; i < c.FLines; ++i)
      burst += "Flood,Chat,\"" + std::to_string(i) + " " + pad + "\",</END>\r\n";
    flood.Send(burst);
    // Its burst is spent: from here on its lines wait their turn.
    server.PumpUntil([&] {
      flood.Send("");
      return false;
    }, 1s);

    int floodSeen = 0;
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 20; ++i) {
      const std::string text = std::to_string(i);
      const auto sent = std::chrono::steady_clock::now();
      honest.SendMessage("Honest,Chat,\"" + text + "\"");
      for (;;) {
        const std::string line = honest.ReadLine(2s);
        ASSERT_NE(line, "<timeout>") << "line " << i << " never came back";
        if (line.rfind("Flood,ServerChat,\"", 0) == 0) {
          ASSERT_EQ(line.substr(18, line.find(' ') - 18), std::to_string(floodSeen)) << "the flood's lines in order";
          ++floodSeen;
          continue;
        }
        ASSERT_EQ(line, "Honest,ServerChat,\"" + text + "\",\"(12/16 14:07:09)\",</END>");
        break;
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
      slowest = std::max(slowest, took);
      EXPECT_LE(took, 100ms) << "line " << i;
      server.PumpUntil([&] {
        flood.Send("");
        return std::chrono::steady_clock::now() >= sent + 250ms;
      });
    }
    EXPECT_GT(floodSeen, 10) << "the flooder gets what the honest user leaves; slowest echo " << slowest.count() << " ms";
    EXPECT_LT(floodSeen, c.FLines) << "and waits for the rest";
    flooder.Close();
    server.PumpUntil([&] { return server.Probe().UserList().FindByName("Flood") == nullptr; });
    server.Pump(50ms);
    users.ExpectUnharmed(server);
  }
}

// One connection logs users in over and over, past its address's login rate; another
// connection of the same address logs its one user in at the next turn of that rate, not
// behind the flood's waiting logins, which still go at the rate.
TEST(SharedAddress, ALoginFloodHoldsUpNoOtherLoginOfItsAddress) {
  THostileServer server("LoginRate=2\r\n");
  TBystanders users(server);
  TTestClient flooder(server, server.LobbyPort(), "127.0.0.2");
  std::string burst;
  for (int i = 0; i < 30; ++i)
    burst += "F" + std::to_string(i) + ",NewUser, ,WaitOK,0,</END>\r\n";
  flooder.Send(burst);
  server.Pump(300ms);
  const int early = server.Probe().UserList().Count();
  ASSERT_LT(early, 2 + 30) << "the flood waits for its turns";

  TTestClient honest(server, server.LobbyPort(), "127.0.0.2");
  const auto sent = std::chrono::steady_clock::now();
  honest.SendMessage("Honest,NewUser, ,WaitOK,0");
  ASSERT_TRUE(server.PumpUntil([&] { return server.Probe().UserList().FindByName("Honest") != nullptr; }, 5s));
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_LE(took, 500ms + 100ms) << "one turn of the login rate at most";
  server.Pump(1s);
  EXPECT_GT(server.Probe().UserList().Count(), early + 1) << "the flood's logins go on at the rate";
  flooder.Close();
  server.PumpUntil([&] { return server.Probe().UserList().Count() == 3; });
  server.Pump(50ms);
  users.ExpectUnharmed(server);
}

}  // namespace
