/*
 * These tests check who gets into the console, from the smallest parts up. Tables cover the
 * parsing of cookies, form fields, Origin and Host; then TConsoleAuth is tested for its token file
 * and its sessions. The ConsoleRouter fixture puts both together: it holds a valid token and a
 * valid session cookie and passes hand-made requests to RouteConsoleRequest, so no socket is
 * opened and 5723 is merely the port the headers are compared with. A login turns the token into a
 * cookie, and that cookie opens the pages and the WebSocket.
 */
#include "console/ConsoleAuth.h"
#include "console/ConsoleRequest.h"
#include "console/ConsoleRouter.h"
#include "support/ServerFixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The name has to match in full between separators, and the value ends at the next ';'. A missing
// cookie and one without a value both give an empty string, which CheckSession refuses as well.
TEST(ConsoleRequest, CookieValue) {
  const struct {
    std::string_view FHeader;
    std::string_view FValue;
    const char* FWhy;
  } cases[] = {
      {"lobbyd_console=abc", "abc", "the only cookie"},
      {"a=1; lobbyd_console=abc; b=2", "abc", "among others"},
      {"a=1;lobbyd_console=abc", "abc", "no blank after the separator"},
      {"xlobbyd_console=abc", "", "a longer name is another cookie"},
      {"lobbyd_consolex=abc", "", "so is a name with more after it"},
      {"", "", "no header"},
      {"lobbyd_console", "", "a name without a value"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(CookieValue(row.FHeader, "lobbyd_console"), row.FValue);
  }
}

// An absent field is nullopt, while "token=" and a bare "token" are present and empty. Escapes are
// decoded after the field is found: %63 is 'c', so "ab%63" gives "abc".
TEST(ConsoleRequest, FormValue) {
  const struct {
    std::string_view FQuery;
    std::optional<std::string> FValue;
    const char* FWhy;
  } cases[] = {
      {"token=abc", "abc", "alone"},
      {"x=1&token=ab%63&y=2", "abc", "percent-escaped, among others"},
      {"token=a+b", "a b", "'+' is a blank"},
      {"token=", "", "empty value"},
      {"token", "", "no '=' at all"},
      {"tokens=abc", std::nullopt, "another name"},
      {"token=%zz", std::nullopt, "a bad escape"},
      {"token=%4", std::nullopt, "an escape cut short"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    // nullopt has two causes in this table, another name or a bad escape; the IsWellEscaped check
    // below separates them.
    EXPECT_EQ(FormValue(row.FQuery, "token"), row.FValue);
    // A value that is there but badly escaped tells itself apart from one left out.
    EXPECT_EQ(IsWellEscaped(row.FQuery), row.FValue.has_value() || row.FQuery == "tokens=abc");
  }
}

TEST(ConsoleRequest, OwnOriginAndHost) {
  const struct {
    std::string_view FOrigin;
    bool FOwn;
    const char* FWhy;
  } cases[] = {
      {"http://127.0.0.1:5723", true, "the address the start-up line names"},
      {"http://localhost:5723", true, "the loopback name"},
      {"http://127.0.0.1:5724", false, "another port"},
      {"https://127.0.0.1:5723", false, "another scheme"},
      {"http://evil.example:5723", false, "another host"},
      {"http://127.0.0.1:5723.evil.example", false, "our address as a prefix of another name"},
      {"null", false, "an opaque origin"},
      {"", false, "none"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(IsOwnOrigin(row.FOrigin, 5723), row.FOwn);
  }
  EXPECT_TRUE(IsOwnHost("127.0.0.1:5723", 5723));
  // A foreign name may resolve to the loopback address, but the browser still sends that name in
  // Host, which is how such a page is told apart.
  EXPECT_FALSE(IsOwnHost("rebound.example:5723", 5723));
  // The port is part of the match, so a Host without one fails for 5723.
  EXPECT_FALSE(IsOwnHost("127.0.0.1", 5723));
}

TEST(ConsoleAuth, TokenFileIsPrivateAndKeptAcrossStarts) {
  // The relative file name below resolves inside this directory, as the TokenPath check confirms,
  // so the directory must exist before the token is loaded.
  TTempDir dir;
  TConsoleAuth first;
  first.LoadOrCreateToken("console.token");
  struct stat info {};
  ASSERT_EQ(::stat("console.token", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string token;
  // getline drops the line break, leaving the 64 characters of the token itself.
  std::getline(std::ifstream("console.token"), token);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(first.CheckToken(token));
  EXPECT_EQ(first.TokenPath(), dir.Path() / "console.token");

  TConsoleAuth second;
  second.LoadOrCreateToken("console.token");
  EXPECT_TRUE(second.CheckToken(token)) << "a restart keeps the token";

  // A file that others could read may have been read: it gets a new token.
  ::chmod("console.token", 0644);
  TConsoleAuth third;
  third.LoadOrCreateToken("console.token");
  EXPECT_FALSE(third.CheckToken(token));
  // Replacing the token must also bring the mode back from 0644 to 0600, or the next start would
  // discard it again.
  ASSERT_EQ(::stat("console.token", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // So does a file that holds no token.
  std::ofstream("console.token", std::ios::trunc) << "not a token\n";
  ::chmod("console.token", 0600);
  // The mode is 0600 this time, so the unusable content alone must cause the new token. Neither
  // the old content nor an empty string may pass as one.
  TConsoleAuth fourth;
  fourth.LoadOrCreateToken("console.token");
  EXPECT_FALSE(fourth.CheckToken("not a token"));
  EXPECT_FALSE(fourth.CheckToken(""));
}

TEST(ConsoleAuth, SessionsAreBoundedOldestFirst) {
  TTempDir dir;
  TConsoleAuth auth;
  auth.LoadOrCreateToken("console.token");
  std::string first = auth.NewSession();
  EXPECT_TRUE(auth.CheckSession(first));
  EXPECT_FALSE(auth.CheckSession(""));
  // One character short must fail: a session id is matched whole.
  EXPECT_FALSE(auth.CheckSession(first.substr(1)));
  // Counting starts at 1 because the first session already exists. With a limit of 4, say, the
  // loop adds 3 and the store is exactly full, so nothing is dropped yet.
  for (std::size_t i = 1; i < TConsoleAuth::kMaxSessions; ++i)
    auth.NewSession();
  EXPECT_TRUE(auth.CheckSession(first));
  // One session over the limit pushes out the first, although it was checked just before: age
  // counts from creation, not from last use.
  auth.NewSession();
  EXPECT_FALSE(auth.CheckSession(first)) << "the oldest session ends";
}

// Each test gets its own directory, token and session. FDir is declared before FAuth so that the
// directory is there first and goes last.
class ConsoleRouter : public ::testing::Test {
protected:
  void SetUp() override {
    FAuth.LoadOrCreateToken("console.token");
    // The token is taken from the file, the same way ConsoleLogin gets it.
    std::getline(std::ifstream("console.token"), FToken);
    FCookie = std::string(kSessionCookie) + "=" + FAuth.NewSession();
  }
  // The defaults describe a plain request to the console's own address without a cookie. A test
  // names just what it changes, but a body comes last, so origin and host must then be spelled
  // out.
  TConsoleReply Route(std::string_view method, std::string_view target, std::string_view cookie = "", bool upgrade = false,
                      std::string_view origin = "", std::string_view host = "127.0.0.1:5723", std::string_view body = "") {
    TConsoleRequest request{method, target, host, cookie, origin, body, upgrade, {}, {}};
    return RouteConsoleRequest(request, FAuth, 5723);
  }
  TTempDir FDir;
  TConsoleAuth FAuth;
  std::string FToken;
  std::string FCookie;
};

// Existing and unknown paths get the same 401, so the answer does not tell which files exist. The
// /ws request carries the right origin and the upgrade flag, which leaves the forged cookie as the
// sole reason for refusal.
TEST_F(ConsoleRouter, WithoutSessionEverythingAsksForTheToken) {
  for (std::string_view target : {"/", "/console.js", "/lists.js", "/nowhere", "/ws"}) {
    SCOPED_TRACE(std::string(target));
    TConsoleReply reply = Route("GET", target, "lobbyd_console=forged", target == "/ws", "http://127.0.0.1:5723");
    EXPECT_EQ(reply.FStatus, 401);
    EXPECT_FALSE(reply.FAcceptSocket);
    EXPECT_NE(reply.FBody.find("name=\"token\""), std::string::npos);
    EXPECT_EQ(reply.FBody.find("<script"), std::string::npos);
  }
}

TEST_F(ConsoleRouter, OnlyTheConsolesOwnFormStartsASession) {
  const std::string own = "http://127.0.0.1:5723";
  TConsoleReply reply = Route("POST", "/login", "", false, own, "127.0.0.1:5723", "token=" + FToken);
  EXPECT_EQ(reply.FStatus, 303);
  EXPECT_EQ(reply.FLocation, "/");
  std::string_view cookie = reply.FSetCookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string_view::npos);
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string_view::npos);
  // Cutting at the first ';' drops the attributes and leaves name=value, the form in which a
  // browser sends the cookie back.
  std::string pair(cookie.substr(0, cookie.find(';')));
  EXPECT_EQ(Route("GET", "/", pair).FStatus, 200);

  // Host and Origin outrank the token: a right token from a foreign page gives 403, a wrong token
  // from the own page 401. A token in the query of a GET is ignored and the form comes back.
  const struct {
    std::string_view FMethod;
    std::string FTarget, FOrigin, FHost, FBody;
    int FStatus;
    const char* FWhy;
  } cases[] = {
      {"POST", "/login", own, "127.0.0.1:5723", "token=" + FToken + "%0A", 303, "a pasted token with its line break"},
      {"POST", "/login", "http://localhost:5723", "localhost:5723", "token=" + FToken, 303, "by the loopback name"},
      {"GET", "/login?token=" + FToken, "", "127.0.0.1:5723", "", 401, "a token in a link is never taken: the form is shown"},
      {"POST", "/login", "", "127.0.0.1:5723", "token=" + FToken, 403, "a POST without Origin"},
      {"POST", "/login", "http://evil.example", "127.0.0.1:5723", "token=" + FToken, 403, "another site's page"},
      {"POST", "/login", "null", "127.0.0.1:5723", "token=" + FToken, 403, "an opaque origin"},
      {"POST", "/login", own, "rebound.example:5723", "token=" + FToken, 403, "a page of another name pointed here"},
      {"POST", "/login", own, "127.0.0.1:5723", "token=" + std::string(64, '0'), 401, "a wrong token"},
      {"POST", "/login", own, "127.0.0.1:5723", "", 401, "no token: the form"},
      {"GET", "/login", "", "127.0.0.1:5723", "", 401, "the form"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    TConsoleReply answer = Route(row.FMethod, row.FTarget, "", false, row.FOrigin, row.FHost, row.FBody);
    EXPECT_EQ(answer.FStatus, row.FStatus);
    // A cookie is set exactly when the login succeeds, so neither refusals nor the form start a
    // session.
    EXPECT_EQ(answer.FSetCookie.empty(), row.FStatus != 303);
  }
}

// Wrong tokens past the burst: their answers are held back, and the right token is never
// refused, however many wrong ones came.
TEST_F(ConsoleRouter, WrongTokensNeverShutOutTheRightOne) {
  const std::string own = "http://127.0.0.1:5723";
  const std::string wrong = "token=" + std::string(64, '0');
  std::chrono::milliseconds lastDelay{0};
  // The first five answers, i from 0 to 4, must carry no delay, and the last one the full
  // kWrongTokenDelay. Where between them the change happens is left open. The delay is a value in
  // the reply, so the loop does not depend on waiting it out.
  for (int i = 0; i < 50; ++i) {
    TConsoleReply reply = Route("POST", "/login", "", false, own, "127.0.0.1:5723", wrong);
    EXPECT_EQ(reply.FStatus, 401);
    lastDelay = reply.FDelay;
    if (i < 5) {
      EXPECT_EQ(reply.FDelay, std::chrono::milliseconds(0)) << "within the burst: answered at once";
    }
  }
  EXPECT_EQ(lastDelay, TConsoleAuth::kWrongTokenDelay) << "past the burst: held back";
  EXPECT_TRUE(FAuth.Throttled());
  // Throttled() is true at this point, yet the right token must get through at once and with no
  // delay.
  TConsoleReply right = Route("POST", "/login", "", false, own, "127.0.0.1:5723", "token=" + FToken);
  EXPECT_EQ(right.FStatus, 303);
  EXPECT_EQ(right.FDelay, std::chrono::milliseconds(0));
  EXPECT_TRUE(FAuth.TryToken(FToken));
}

// The session does not lift the other checks: a foreign Host is still 403, and /ws also needs the
// own Origin, while plain GETs do without one. The query plays no part in finding a file, so
// "/console.js?x=1" serves the script.
TEST_F(ConsoleRouter, WithSession) {
  const struct {
    std::string_view FMethod, FTarget;
    bool FUpgrade;
    std::string_view FOrigin, FHost;
    int FStatus;
    bool FAccept;
    const char* FWhy;
  } cases[] = {
      {"GET", "/", false, "", "127.0.0.1:5723", 200, false, "the page"},
      {"GET", "/console.js?x=1", false, "", "localhost:5723", 200, false, "a script, by the loopback name"},
      {"HEAD", "/", false, "", "127.0.0.1:5723", 200, false, "HEAD"},
      {"GET", "/missing", false, "", "127.0.0.1:5723", 404, false, "no such file"},
      {"POST", "/", false, "", "127.0.0.1:5723", 405, false, "nothing takes a POST but the login"},
      {"PUT", "/", false, "", "127.0.0.1:5723", 405, false, "other methods"},
      {"GET", "/", false, "", "rebound.example:5723", 403, false, "a foreign Host"},
      {"GET", "/ws", true, "http://127.0.0.1:5723", "127.0.0.1:5723", 200, true, "the WebSocket from the page"},
      {"GET", "/ws", true, "http://evil.example", "127.0.0.1:5723", 403, false, "the WebSocket from another origin"},
      {"GET", "/ws", true, "", "127.0.0.1:5723", 403, false, "the WebSocket without an origin"},
      {"GET", "/other", true, "http://127.0.0.1:5723", "127.0.0.1:5723", 404, false, "a WebSocket elsewhere"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    // Another cookie is put in front, so the session has to be found among several.
    TConsoleReply reply = Route(row.FMethod, row.FTarget, "a=b; " + FCookie, row.FUpgrade, row.FOrigin, row.FHost);
    EXPECT_EQ(reply.FStatus, row.FStatus);
    EXPECT_EQ(reply.FAcceptSocket, row.FAccept);
  }
}

}  // namespace
