#include "config/Limits.h"
#include "config/SettingsFile.h"
#include "lobby/LoginSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// The users of these tests in login order, each from an address of its own (so the
/// per-address login rate never holds one back).
struct TUser {
  const char* FName;
  const char* FAddress;
};
constexpr TUser kUsers[] = {{"A", "127.0.0.2"}, {"B", "127.0.0.3"}, {"C", "127.0.0.4"}, {"D", "127.0.0.5"}, {"E", "127.0.0.6"}};

/// The status list naming the first count users.
std::string StatusOf(int count) {
  std::string line = "Admin,AllStatus," + std::to_string(count);
  for (int i = 0; i < count; ++i)
    line.append(",").append(kUsers[i].FName).append(",").append(kUsers[i].FAddress).append(", ,WaitOK");
  return line + ",</END>";
}

/// 休憩, a status word of its own code (the others are at " ", code 3).
constexpr std::string_view kBreak = "\x8b\x78\x8c\x65";

/// An UpdateStatus naming the given users in that order; those in onBreak with kBreak.
std::string UpdateOf(const std::vector<int>& users, const std::vector<int>& onBreak = {}) {
  std::string line = "Admin,UpdateStatus," + std::to_string(users.size());
  for (int user : users) {
    const bool resting = std::find(onBreak.begin(), onBreak.end(), user) != onBreak.end();
    line.append(",").append(kUsers[user].FName).append(",").append(kUsers[user].FAddress).append(",");
    line.append(resting ? kBreak : std::string_view(" ")).append(",WaitOK");
  }
  return line + ",</END>";
}

std::string Departure(int user) { return std::string("Admin,DisconnectUser,") + kUsers[user].FName + ",\"(12/16 14:07:09)\",</END>"; }

std::string TakeABreak(int user) { return std::string(kUsers[user].FName) + ",UserInfo," + std::string(kBreak) + ",WaitOK"; }

std::string Arrival(int user) { return std::string("Admin,ConnectUser,") + kUsers[user].FName + ",\"(12/16 14:07:09)\",</END>"; }

/// What a newcomer reads of its own login: the list naming everyone registered with it,
/// then its arrival, the version and its address.
std::vector<std::string> OwnLogin(int user) {
  return {StatusOf(user + 1), Arrival(user), "Admin,ServerVersion,2,123,</END>",
          std::string("Admin,IPAddressCheck,") + kUsers[user].FAddress + ",</END>"};
}

void ExpectLines(TTestClient& client, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    EXPECT_EQ(client.ReadLine(), line);
}

/// A login server with the window of gathered status lists set through its settings key.
class TCoalescingServer : public TLoginServer {
public:
  explicit TCoalescingServer(std::string_view coalesceMs) {
    const std::string text = "StatusCoalesceMs=" + std::string(coalesceMs) + "\r\n";
    ReadLimits(SplitSettingsLines(text), Probe().Settings().FLimits);
  }

  /// Logs the first count users in, one per window, and reads their logins to the end.
  std::vector<std::unique_ptr<TTestClient>> LogInQuietly(int count, std::chrono::milliseconds window) {
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (int user = 0; user < count; ++user) {
      clients.push_back(StartLogin(user));
      ExpectLines(*clients.back(), OwnLogin(user));
      for (int earlier = 0; earlier < user; ++earlier)
        ExpectLines(*clients[earlier], {StatusOf(user + 1), Arrival(user)});
      WaitPastWindow(window);
    }
    return clients;
  }

  void WaitPastWindow(std::chrono::milliseconds window) {
    const auto quiet = std::chrono::steady_clock::now() + window + 50ms;
    PumpUntil([&] { return std::chrono::steady_clock::now() >= quiet; }, window + 1s);
  }

  /// A client of the user, connected; it has sent its login.
  std::unique_ptr<TTestClient> StartLogin(int user) {
    auto client = std::make_unique<TTestClient>(*this, LobbyPort(), kUsers[user].FAddress);
    client->SendMessage(std::string(kUsers[user].FName) + ",NewUser, ,WaitOK,0");
    return client;
  }
};

TEST(StatusCoalescing, AQuietLoginSendsTheListToEveryoneBeforeTheArrival) {
  TCoalescingServer server("100");
  auto a = server.StartLogin(0);
  ExpectLines(*a, OwnLogin(0));
  // Past the window of A's list, B's login is a quiet one.
  const auto quiet = std::chrono::steady_clock::now() + 150ms;
  server.PumpUntil([&] { return std::chrono::steady_clock::now() >= quiet; });

  auto b = server.StartLogin(1);
  ExpectLines(*b, OwnLogin(1));
  ExpectLines(*a, {StatusOf(2), Arrival(1)});
  EXPECT_TRUE(a->Silent(250ms)) << "no list follows at a window's end";
  EXPECT_TRUE(b->Silent());
}

TEST(StatusCoalescing, InABurstNewcomersGetTheirListAtOnceAndTheOthersOnePerWindow) {
  // Far longer than the burst takes, so every login of it falls in the window.
  TCoalescingServer server("1000");
  auto a = server.StartLogin(0);
  ExpectLines(*a, OwnLogin(0));

  // B, C and D log in back to back: each gets the list naming everyone so far at once,
  // before its arrival line.
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (int user = 1; user <= 3; ++user) {
    clients.push_back(server.StartLogin(user));
    SCOPED_TRACE(kUsers[user].FName);
    ExpectLines(*clients.back(), OwnLogin(user));
  }
  TTestClient& b = *clients[0];
  TTestClient& c = *clients[1];
  TTestClient& d = *clients[2];
  // The others hear of each arrival at once, and get one list naming all four when the
  // window ends.
  ExpectLines(*a, {Arrival(1), Arrival(2), Arrival(3), StatusOf(4)});
  ExpectLines(b, {Arrival(2), Arrival(3), StatusOf(4)});
  ExpectLines(c, {Arrival(3), StatusOf(4)});
  ExpectLines(d, {StatusOf(4)});

  // A login right after that list falls in the next window, which that list opened.
  clients.push_back(server.StartLogin(4));
  ExpectLines(*clients.back(), OwnLogin(4));
  for (TTestClient* client : {a.get(), &b, &c, &d}) {
    ExpectLines(*client, {Arrival(4), StatusOf(5)});
  }
  EXPECT_TRUE(a->Silent(1100ms)) << "no window opens without a login";
  for (const auto& client : clients)
    EXPECT_TRUE(client->Silent(0ms));
  EXPECT_TRUE(server.FErrors.empty());
}

TEST(StatusCoalescing, AQuietStatusChangeAndDepartureSendTheirListToEveryoneAtOnce) {
  TCoalescingServer server("100");
  auto clients = server.LogInQuietly(3, 100ms);

  clients[2]->SendMessage(TakeABreak(2));
  for (int user : {0, 1, 2})
    ExpectLines(*clients[user], {UpdateOf({0, 1, 2}, {2})});
  server.WaitPastWindow(100ms);

  clients[2]->Close();
  for (int user : {0, 1})
    ExpectLines(*clients[user], {Departure(2), UpdateOf({0, 1})});
  EXPECT_TRUE(clients[0]->Silent(250ms)) << "no list follows at a window's end";
  EXPECT_TRUE(clients[1]->Silent(0ms));
}

TEST(StatusCoalescing, DeparturesAndStatusChangesInAWindowOweEveryoneOneList) {
  // Far longer than the burst takes, so every event after the first falls in the window.
  constexpr auto kWindow = 600ms;
  TCoalescingServer server("600");
  auto clients = server.LogInQuietly(5, kWindow);
  TTestClient& a = *clients[0];

  // The first change is a quiet one and opens the window.
  clients[1]->SendMessage(TakeABreak(1));
  for (int user = 0; user < 5; ++user)
    ExpectLines(*clients[user], {UpdateOf({0, 1, 2, 3, 4}, {1})});

  // Within it: a departure (its line goes at once), another change, and a connection that
  // never logged in coming and going. None sends a list of its own.
  clients[2]->Close();
  clients[3]->SendMessage(TakeABreak(3));
  {
    TTestClient stranger(server, server.LobbyPort(), "127.0.0.9");
    server.Pump(20ms);
  }
  for (int user : {0, 1, 3, 4})
    ExpectLines(*clients[user], {Departure(2)});
  EXPECT_TRUE(a.Silent(200ms)) << "the list waits for the window's end";

  // At the end, one list naming exactly who is there then, with their statuses.
  for (int user : {0, 1, 3, 4})
    ExpectLines(*clients[user], {UpdateOf({0, 1, 3, 4}, {1, 3})});
  EXPECT_TRUE(a.Silent(kWindow + 200ms)) << "no window opens without an event";
  for (int user : {1, 3, 4})
    EXPECT_TRUE(clients[user]->Silent(0ms));
  EXPECT_TRUE(server.FErrors.empty());
}

TEST(StatusCoalescing, ALoginInAWindowOfDeparturesMakesTheListOwedAnAllStatus) {
  TCoalescingServer server("600");
  auto clients = server.LogInQuietly(3, 600ms);
  clients[2]->Close();
  for (int user : {0, 1})
    ExpectLines(*clients[user], {Departure(2), UpdateOf({0, 1})});

  auto d = server.StartLogin(3);
  // The newcomer's own list names who is there: A, B and itself.
  const std::string own = "Admin,AllStatus,3,A,127.0.0.2, ,WaitOK,B,127.0.0.3, ,WaitOK,D,127.0.0.5, ,WaitOK,</END>";
  ExpectLines(*d, {own, Arrival(3)});
  for (int user : {0, 1})
    ExpectLines(*clients[user], {Arrival(3), own});
  EXPECT_EQ(d->ReadLine(), "Admin,ServerVersion,2,123,</END>");
  EXPECT_EQ(d->ReadLine(), "Admin,IPAddressCheck,127.0.0.5,</END>");
  EXPECT_EQ(d->ReadLine(), own) << "the window's list goes to everyone there at its end";
}

TEST(StatusCoalescing, OffEveryEventSendsItsListToEveryone) {
  TCoalescingServer server("0");
  auto clients = server.LogInQuietly(3, 0ms);
  TTestClient& a = *clients[0];
  clients[2]->SendMessage(TakeABreak(2));
  clients[1]->SendMessage(TakeABreak(1));
  ExpectLines(a, {UpdateOf({0, 1, 2}, {2}), UpdateOf({0, 1, 2}, {1, 2})});
  {
    TTestClient stranger(server, server.LobbyPort(), "127.0.0.9");
  }
  EXPECT_TRUE(a.Silent()) << "a connection that never logged in changes no entry";
  clients[2]->Close();
  ExpectLines(a, {Departure(2), UpdateOf({0, 1}, {1})});
  EXPECT_TRUE(a.Silent());
}

// Coalescing off, the rate still holds: at 1 KiB a second a list of about 100 bytes holds
// the next one back for about 100 ms, and the changes within that time owe one list.
TEST(StatusCoalescing, EachListHoldsTheNextBackForItsTimeAtTheStatusRate) {
  TCoalescingServer server("0");
  server.Probe().Settings().FLimits.FStatusBytesPerSecond = 1024;
  auto clients = server.LogInQuietly(3, 200ms);
  TTestClient& a = *clients[0];
  clients[2]->SendMessage(TakeABreak(2));
  clients[1]->SendMessage(TakeABreak(1));
  ExpectLines(a, {UpdateOf({0, 1, 2}, {2})});
  EXPECT_TRUE(a.Silent(40ms)) << "the second change waits for the first list's time at the rate";
  const auto waited = std::chrono::steady_clock::now();
  ExpectLines(a, {UpdateOf({0, 1, 2}, {1, 2})});
  EXPECT_LT(std::chrono::steady_clock::now() - waited, 150ms);
  EXPECT_TRUE(a.Silent(200ms)) << "one list for both changes";
}

TEST(StatusCoalescing, OffEveryLoginSendsItsListToEveryone) {
  TCoalescingServer server("0");
  auto a = server.StartLogin(0);
  ExpectLines(*a, OwnLogin(0));
  auto b = server.StartLogin(1);
  ExpectLines(*b, OwnLogin(1));
  auto c = server.StartLogin(2);
  ExpectLines(*c, OwnLogin(2));

  ExpectLines(*a, {StatusOf(2), Arrival(1), StatusOf(3), Arrival(2)});
  ExpectLines(*b, {StatusOf(3), Arrival(2)});
  for (TTestClient* client : {a.get(), b.get(), c.get()})
    EXPECT_TRUE(client->Silent());
}

}  // namespace
