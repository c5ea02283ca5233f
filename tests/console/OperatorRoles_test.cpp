// Operator accounts on the real server: what each role may call, the bounds of a
// moderator's bans, the accounts' life through the API, and the password login against a
// guesser.
#include "console/ConsoleClient.h"
#include "accounts/AccountsFile.h"
#include "console/AccountDesk.h"
#include "console/ApiRouter.h"
#include "console/Console.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace {

namespace json = boost::json;

struct TAccountSpec {
  const char* FName;
  TRole FRole;
};
// One account for each role the tests tell apart. The names are also the keys of FTokens, so a
// test picks a role by picking a name.
constexpr TAccountSpec kAccounts[] = {{"alice", TRole::kAdmin}, {"bob", TRole::kModerator}, {"carol", TRole::kViewer}};

// Gives passwords of letters and hyphens only, such as password-of-alice, so they can go into a
// form body without percent-encoding.
std::string PasswordOf(std::string_view name) { return "password-of-" + std::string(name); }

class OperatorRoles : public ::testing::Test {
protected:
  // The accounts and tokens are written before the console opens, so it can know them from its
  // first request. The port is asked for last, because it is known only once the console listens.
  void SetUp() override {
    for (const TAccountSpec& account : kAccounts) {
      AddAccount("operators.txt", MakeAccount(account.FName, account.FRole, PasswordOf(account.FName)));
      FTokens[account.FName] = AddAccountToken("operators.txt", account.FName);
    }
    FServer.OpenListeners();
    ASSERT_TRUE(FServer.Form().OpenConsole());
    FPort = FServer.Probe().Console()->Port();
  }

  /// One API call with the account's token (none: no credentials), from the address.
  TConsoleClient::TResponse Call(std::string_view who, std::string_view method, std::string_view path, std::string_view body = {},
                                 const std::string& address = "127.0.0.1") {
    // A new client for each call, so neither a cookie nor a connection carries over from the call
    // before; the token is the only credential sent.
    TConsoleClient client(FServer, FPort, address);
    std::string headers = "Content-Type: application/json\r\n";
    // An empty name sends no Authorization header at all. A name without an entry in FTokens makes
    // at() throw, so a mistyped account ends the test instead of passing as a refusal.
    if (!who.empty())
      headers += "Authorization: Bearer " + FTokens.at(std::string(who)) + "\r\n";
    return client.Request(method, path, headers, body);
  }
  /// The form login with a name and a password; the session cookie ("name=value") or empty.
  TConsoleClient::TResponse PasswordLogin(TConsoleClient& client, std::string_view name, std::string_view password) {
    // Name and password go into the body as given, so a caller must percent-encode what the form
    // encoding reserves. The whole response is returned; callers cut the cookie out of its
    // Set-Cookie header.
    return client.Request("POST", "/login", Origin() + "Content-Type: application/x-www-form-urlencoded\r\n",
                          "name=" + std::string(name) + "&password=" + std::string(password));
  }
  // Built from FPort, so it holds the console's real port only after SetUp has run.
  std::string Origin() const { return "Origin: http://127.0.0.1:" + std::to_string(FPort) + "\r\n"; }
  static json::value Json(const TConsoleClient::TResponse& response) {
    // With an error code the parser does not throw: a body that is not JSON becomes a null value,
    // which compares unequal to any object a test expects.
    boost::system::error_code ec;
    json::value value = json::parse(response.FBody, ec);
    return ec ? json::value() : value;
  }

  // Ten seconds is longer than the time the tests wait for an answer, so a right password held
  // back by mistake shows up as a failure and not merely as a slow test.
  TServerFixture FServer{[](TServerOptions& options) { options.FWrongLoginDelay = 10s; }};
  std::uint16_t FPort = 0;
  std::map<std::string, std::string> FTokens;
};

TEST_F(OperatorRoles, EveryRouteRefusesTheRolesBelowItsOwnAndNamesTheOneItNeeds) {
  struct TRow {
    std::string_view FMethod;
    std::string_view FPath;
    std::string_view FBody;
    TRole FLeast;
  };
  // Bodies that change nothing for good: a kick and unban of nobody, a short ban, accounts
  // nobody has.
  const TRow rows[] = {
      {"GET", "/api/me", "", TRole::kViewer},
      {"GET", "/api/server", "", TRole::kViewer},
      {"GET", "/api/users", "", TRole::kViewer},
      {"GET", "/api/bans", "", TRole::kViewer},
      {"GET", "/api/access", "", TRole::kViewer},
      {"GET", "/api/audit", "", TRole::kViewer},
      {"POST", "/api/kick", R"({"id":999999})", TRole::kModerator},
      {"POST", "/api/announce", R"({"text":"hello"})", TRole::kModerator},
      {"POST", "/api/ban", R"({"address":"192.0.2.1","minutes":5})", TRole::kModerator},
      {"POST", "/api/unban", R"({"entry":"absent"})", TRole::kModerator},
      {"GET", "/api/operators", "", TRole::kAdmin},
      {"POST", "/api/operator/add", R"({"name":"dave"})", TRole::kAdmin},
      {"POST", "/api/operator/remove", R"({"name":"nobody"})", TRole::kAdmin},
      {"POST", "/api/operator/token", R"({"name":"nobody"})", TRole::kAdmin},
      {"POST", "/api/operator/end_sessions", R"({"name":"nobody"})", TRole::kAdmin},
  };
  // Both sets hold keys like "GET /api/me". Comparing them whole fails for a route without a row
  // as well as for a row whose route is gone.
  std::set<std::string> tested, routes;
  for (const TRow& row : rows)
    tested.insert(std::string(row.FMethod) + " " + std::string(row.FPath));
  for (const TApiRoute& route : ApiRoutes())
    routes.insert(std::string(route.FMethod) + " " + std::string(route.FPath));
  EXPECT_EQ(tested, routes) << "a new route needs its row here";
  for (const TRow& row : rows) {
    for (std::string_view who : {"alice", "bob", "carol", ""}) {
      SCOPED_TRACE(std::string(row.FMethod) + " " + std::string(row.FPath) + " as " + (who.empty() ? "nobody" : std::string(who)));
      // Each row is sent four times to the same server, so a later caller meets what an earlier
      // one left, such as the ban alice has just made when bob asks for the same one.
      const TConsoleClient::TResponse answer = Call(who, row.FMethod, row.FPath, row.FBody);
      // Without credentials there is no role to compare: the answer must be 401 for every route,
      // and the role checks below are skipped.
      if (who.empty()) {
        EXPECT_EQ(answer.FStatus, 401) << answer.FBody;
        continue;
      }
      const TRole role = who == "alice" ? TRole::kAdmin : who == "bob" ? TRole::kModerator : TRole::kViewer;
      const json::value body = Json(answer);
      // A 403 can have other reasons than the role, so only one whose JSON body has a "role"
      // member counts as refused for the role.
      const bool refusedForRole = answer.FStatus == 403 && body.is_object() && body.as_object().contains("role");
      // The comparison relies on the enumerators of TRole rising with their power: viewer, then
      // moderator, then admin. Another order would turn the expectations round.
      if (role < row.FLeast) {
        EXPECT_TRUE(refusedForRole) << answer.FStatus << " " << answer.FBody;
        // The failed expectation above does not stop the test, and at("role") would throw on a
        // body without that member.
        if (refusedForRole) {
          EXPECT_EQ(body.at("role").as_string(), RoleName(row.FLeast));
        }
      } else {
        // Only the role check is tested here. The route may still answer with an error of its own,
        // since several bodies name things that do not exist.
        EXPECT_FALSE(refusedForRole || answer.FStatus == 401) << answer.FStatus << " " << answer.FBody;
      }
    }
  }
  // The audit trail names the account that acted.
  bool announced = false;
  // The search is for serialized text, so the order of the members matters as well as their
  // values. The line comes from bob's announce call in the loop above, sent from Call's default
  // address.
  for (const std::string& line : FServer.Probe().Desk().AuditLines())
    announced |= line.find(R"("who":"bob","address":"127.0.0.1","action":"announce")") != std::string::npos;
  EXPECT_TRUE(announced);
}

TEST_F(OperatorRoles, AModeratorBansForBoundedTimesAndLiftsOnlyItsOwnBans) {
  // Changed on the running server after SetUp opened it, so the limit has to be read when a ban is
  // asked for. It puts the border between the rows with 61 and 60 minutes.
  FServer.Probe().Settings().FLimits.FModeratorBanMaxMinutes = 60;
  // This entry reaches the deny file without an API call, so it is no ban of bob's. Binary mode
  // keeps the CR LF as written, and the temporary stream closes the file before the first request.
  std::ofstream("AccessDeny.txt", std::ios::binary) << "handwritten\r\n";
  struct TRow {
    std::string_view FWho;
    std::string_view FPath;
    std::string_view FBody;
    int FStatus;
    const char* FWhy;
  };
  const TRow rows[] = {
      {"bob", "/api/ban", R"({"address":"192.0.2.1"})", 403, "a moderator cannot ban for good"},
      {"bob", "/api/ban", R"({"address":"192.0.2.1","minutes":61})", 403, "nor past ModeratorBanMaxMinutes"},
      {"bob", "/api/ban", R"({"address":"192.0.2.1","minutes":60})", 201, "up to it, it can"},
      {"alice", "/api/ban", R"({"address":"192.0.2.2"})", 201, "an admin bans for good"},
      {"bob", "/api/unban", R"({"entry":",192.0.2.2,"})", 403, "not the moderator's ban"},
      {"bob", "/api/ban", R"({"address":"192.0.2.2","minutes":5})", 403, "nor may it shorten an admin's ban"},
      {"bob", "/api/ban", R"({"entry":"handwritten","minutes":5})", 403, "nor a ban written by hand"},
      {"bob", "/api/unban", R"({"entry":"handwritten"})", 403, "which it cannot lift either"},
      {"bob", "/api/ban", R"({"address":"192.0.2.1","minutes":30})", 200, "its own ban it renews"},
      {"bob", "/api/unban", R"({"entry":",192.0.2.1,"})", 200, "and lifts"},
      {"alice", "/api/unban", R"({"entry":",192.0.2.2,"})", 200, "an admin lifts any"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    const TConsoleClient::TResponse answer = Call(row.FWho, "POST", row.FPath, row.FBody);
    EXPECT_EQ(answer.FStatus, row.FStatus) << answer.FBody;
  }
}

TEST_F(OperatorRoles, AnAdminManagesAccountsAndARemovedAccountStopsAtOnce) {
  TConsoleClient::TResponse added = Call("alice", "POST", "/api/operator/add", R"({"name":"dave","role":"viewer","password":"dave's secret"})");
  ASSERT_EQ(added.FStatus, 200) << added.FBody;
  // Another role and a password of good length leave the taken name as the reason for the 409.
  EXPECT_EQ(Call("alice", "POST", "/api/operator/add", R"({"name":"dave","role":"admin","password":"whatever1"})").FStatus, 409);
  EXPECT_EQ(Call("alice", "POST", "/api/operator/add", R"({"name":"eve","role":"admin","password":"short"})").FStatus, 400);
  TConsoleClient::TResponse token = Call("alice", "POST", "/api/operator/token", R"({"name":"dave"})");
  ASSERT_EQ(token.FStatus, 200) << token.FBody;
  // Stored under dave's name so that Call can act as dave from here on.
  FTokens["dave"] = std::string(Json(token).at("token").as_string());
  EXPECT_EQ(Json(Call("dave", "GET", "/api/me")), json::parse(R"({"who":"dave","role":"viewer"})"));

  TConsoleClient login(FServer, FPort);
  // The %20 must be decoded to a blank to match the password that was set through JSON above.
  TConsoleClient::TResponse started = PasswordLogin(login, "dave", "dave's%20secret");
  ASSERT_EQ(started.FStatus, 303) << started.FBody;
  // Only the part before the first ';' goes back to the server; the cookie's attributes after it
  // are meant for the browser.
  const std::string cookie = "Cookie: " + started.Header("Set-Cookie").substr(0, started.Header("Set-Cookie").find(';')) + "\r\n";
  // A second client, so it is the cookie that proves the session and not the connection that
  // logged in.
  TConsoleClient page(FServer, FPort);
  EXPECT_EQ(page.Request("GET", "/api/me", cookie).FStatus, 200);
  const json::value listed = Json(Call("alice", "GET", "/api/operators"));
  // One token from the token call and one session from the login. The text is compared in
  // serialized form, so the order of the members counts.
  EXPECT_NE(json::serialize(listed).find(R"({"name":"dave","role":"viewer","tokens":1,"sessions":1})"), std::string::npos) << listed;
  // Encoded argon2 hashes begin with that name, so its absence shows that the list gives away no
  // password hash.
  EXPECT_EQ(json::serialize(listed).find("argon2"), std::string::npos);

  // An admin ends the sessions: the cookie is refused; the token still works.
  EXPECT_EQ(Json(Call("alice", "POST", "/api/operator/end_sessions", R"({"name":"dave"})")), json::parse(R"({"name":"dave","ended":1})"));
  TConsoleClient after(FServer, FPort);
  EXPECT_EQ(after.Request("GET", "/api/me", cookie).FStatus, 401);
  EXPECT_EQ(Call("dave", "GET", "/api/me").FStatus, 200);

  // Removed by the command beside the running server: the next reload (SIGHUP, or the
  // file's watch) ends its tokens and sessions.
  TConsoleClient again(FServer, FPort);
  // The first cookie died with its session, so a new login is needed to see a live session end
  // when the account goes.
  const TConsoleClient::TResponse second = PasswordLogin(again, "dave", "dave's%20secret");
  const std::string cookie2 = "Cookie: " + second.Header("Set-Cookie").substr(0, second.Header("Set-Cookie").find(';')) + "\r\n";
  RemoveAccount("operators.txt", "dave");
  FServer.Probe().Console()->ReloadAccounts();
  // The file has changed already; the wait is for the console's own list of accounts to follow it,
  // and the checks below depend on that list.
  ASSERT_TRUE(FServer.PumpUntil([&] { return !FindAccount(FServer.Probe().Console()->Accounts(), "dave"); }));
  // FTokens still holds dave's token and Call still sends it, so the 401 is the server refusing
  // the token and not a call without one.
  EXPECT_EQ(Call("dave", "GET", "/api/me").FStatus, 401);
  TConsoleClient gone(FServer, FPort);
  EXPECT_EQ(gone.Request("GET", "/api/me", cookie2).FStatus, 401);

  // Who did what: the admin's name.
  bool audited = false;
  for (const std::string& line : FServer.Probe().Desk().AuditLines())
    audited |= line.find(R"("who":"alice","address":"127.0.0.1","action":"operator_add","target":"dave")") != std::string::npos;
  EXPECT_TRUE(audited);
}

TEST_F(OperatorRoles, WrongPasswordsFromOneAddressNeverHoldBackTheRightOne) {
  // A guesser fires seven wrong passwords for alice at once (past the burst of five its
  // answers may be held, 10 s here) ...
  std::vector<std::unique_ptr<TConsoleClient>> guesses;
  for (int i = 0; i < 7; ++i) {
    // The clients are kept in the vector because the loop below asks each connection whether the
    // server has closed it. SendRaw is used so that no guess waits for its answer before the next
    // is sent.
    guesses.push_back(std::make_unique<TConsoleClient>(FServer, FPort, "127.0.0.2"));
    // Built first because the header must state its length: 33 bytes for each of the seven
    // guesses, as the number has one digit.
    const std::string body = "name=alice&password=wrong-guess-" + std::to_string(i);
    guesses.back()->SendRaw("POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FPort) + "\r\n" + Origin() +
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
  }
  std::size_t answered = 0;
  ASSERT_TRUE(FServer.PumpUntil(
      [&] {
        // Every poll counts all the connections afresh; without the reset, one closed connection
        // would be counted again on each round and reach five alone.
        answered = 0;
        for (auto& guess : guesses)
          answered += guess->ClosedByServer(1ms) ? 1 : 0;
        // Five is the burst. The other two may be held for 10 s, longer than the 5 s this wait
        // allows, so asking for all seven could fail.
        return answered >= 5;
      },
      5s));
  // ... while the right password, from another address or from the guesser's own, for
  // the very account being guessed, is answered at once (within the client's 3 s).
  for (const char* address : {"127.0.0.3", "127.0.0.2"}) {
    SCOPED_TRACE(address);
    TConsoleClient right(FServer, FPort, address);
    // The second address is the one that sent the guesses, so both its own count and the account's
    // stand against this login, and it must still get through.
    const TConsoleClient::TResponse answer = PasswordLogin(right, "alice", PasswordOf("alice"));
    EXPECT_EQ(answer.FStatus, 303) << answer.FBody;
    EXPECT_NE(answer.Header("Set-Cookie").find("lobbyd_console="), std::string::npos);
  }
  // Whether some of the guesser's answers are held here depends on how fast argon2 ran
  // (the credit refills meanwhile); LoginThrottle's own tests show when they are.
  // A name without an account is refused alike (no hint that it has none).
  TConsoleClient unknown(FServer, FPort, "127.0.0.4");
  // A fresh address and a name nobody has guessed, so no earlier wrong answer can delay this one.
  EXPECT_EQ(PasswordLogin(unknown, "zed", "whatever-it-is").FStatus, 401);
}

TEST_F(OperatorRoles, APageCommandsOnlyWhatItsSessionsRoleMay) {
  TConsoleClient login(FServer, FPort);
  const TConsoleClient::TResponse started = PasswordLogin(login, "carol", PasswordOf("carol"));
  ASSERT_EQ(started.FStatus, 303);
  // Upgrade takes the bare name=value pair, so no "Cookie: " prefix or line end is added here,
  // unlike in the test of the accounts.
  const std::string cookie = started.Header("Set-Cookie").substr(0, started.Header("Set-Cookie").find(';'));
  TConsoleClient page(FServer, FPort);
  // 101 is HTTP's answer for a switch to the WebSocket protocol; the origin passed is the
  // console's own.
  ASSERT_EQ(page.Upgrade(cookie, "http://127.0.0.1:" + std::to_string(FPort)).FStatus, 101);
  ASSERT_TRUE(page.ReadMessage().has_value()) << "the viewer sees the lobby";
  page.SendText(R"({"t":"settings"})");
  bool told = false;
  // Other messages may arrive before the refusal, so up to ten are read. A read that brings
  // nothing fails the test at once.
  for (int i = 0; i < 10 && !told; ++i) {
    const std::optional<std::string> message = page.ReadMessage();
    ASSERT_TRUE(message.has_value());
    told = message->find("needs the admin role") != std::string::npos;
  }
  EXPECT_TRUE(told);
  // The message alone would not prove that the command was dropped, so the server's form is asked
  // too.
  EXPECT_FALSE(FServer.Form().SettingForm()) << "no settings dialog for a viewer";
  // Its session ended, the page commands nothing and is closed.
  ASSERT_EQ(Call("alice", "POST", "/api/operator/end_sessions", R"({"name":"carol"})").FStatus, 200);
  // Sent after the 200 for end_sessions, so the page still holds its old connection while its
  // session is already gone.
  page.SendText(R"({"t":"reloadDeny"})");
  EXPECT_TRUE(page.ClosedByServer());
}

}  // namespace
