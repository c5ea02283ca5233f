// The operator API of the real binary over loopback: what scripts and the operations page
// get, and what the lobby's clients and the deny list file see of it.
#include "ApiClient.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <set>
#include <regex>
#include <thread>

namespace process {
namespace {

// What Start() writes unless a test gives its own settings. With DNSFlag=False the access lines
// are expected to have an empty host.
constexpr std::string_view kSettings = "SoftVersion=3\r\nDNSFlag=False\r\n";
/// 管理者, the default operator name, in Shift-JIS.
constexpr std::string_view kOperator = "\x8a\xc7\x97\x9d\x8e\xd2";

// The fixture keeps making the server and starting it apart: SetUp() only prepares the process and
// its directory, so a test can put a deny list there before it calls Start(). Start() brings the
// server up and then makes FApi.
class OperatorApi : public LobbydProcess {
protected:
  // A skip in the base's SetUp() returns from that function alone, so it is asked for here. After
  // a skip FLobbyd stays empty and the test body does not run.
  void SetUp() override {
    LobbydProcess::SetUp();
    if (IsSkipped())
      return;
    FLobbyd.emplace();
  }
  /// The wait allows for a large deny list's load in a sanitizer build on a busy machine.
  void Start(std::string_view settings = kSettings, std::chrono::milliseconds wait = 5s) {
    // The settings must be on disk before the process starts. Two waits follow, one for the
    // relay's line in the log and one for the console's port to accept, so that a test's first
    // request does not meet a closed port.
    FLobbyd->WriteSettings(settings);
    FLobbyd->Start();
    ASSERT_TRUE(FLobbyd->WaitForOutput("stderr.txt", "relay listening on port 5724", wait));
    ASSERT_TRUE(WaitUntil([&] { return CanConnect(5723); }));
    FApi.emplace(FLobbyd->Dir());
  }
  /// The console's session cookie ("name=value"), as the token login gives it.
  std::string SessionCookie() {
    // 303 is the redirect that answers a good login form; another status fails the test here,
    // though the cookie is still returned.
    auto [status, cookie] = FormLogin(FApi->BearerToken());
    EXPECT_EQ(status, 303);
    return cookie;
  }
  // The raw bytes, with nothing converted, so the tests can compare line ends and Shift-JIS text
  // exactly.
  std::string DenyFile() const { return ReadFile(FLobbyd->Dir() / "AccessDeny.txt"); }

  // Filled by SetUp(). FApi is declared after it and so is destroyed before it.
  std::optional<TLobbyProcess> FLobbyd;
  // Empty until Start() has run; using it earlier is undefined.
  std::optional<TApi> FApi;
};

/// "(m/dd hh:nn:ss)", the lobby's time stamp.
const std::regex kStamp(R"(\(\d{1,2}/\d\d \d\d:\d\d:\d\d\))");

TEST_F(OperatorApi, RefusesBadRequestsWithTheirStatusAndChangesNothing) {
  Start();
  // A known content that no refused ban or unban may alter; it is compared again after the table.
  WriteFile(FLobbyd->Dir() / "AccessDeny.txt", "keep\r\n");
  const std::string cookie = SessionCookie();
  const std::string bearer = "Bearer " + FApi->BearerToken();
  const std::string own = "http://127.0.0.1:5723";
  // A row's request gives the method, the target, the body and the headers; the row with a foreign
  // Host also gives the Host as a fifth member.
  struct TCase {
    const char* FWhat;
    TApiRequest FRequest;
    int FStatus;
  };
  // The sizes stand one past their bound where that is cheap: 525601 minutes is 365 * 24 * 60 + 1,
  // and 201, 321 and 64 * 1024 + 1 bytes are each one too many. A query of 20 KiB is longer than
  // the 16 KiB allowed for a whole header and still gets 414, not 431; 431 is for a header that is
  // too long in its other fields. 404 is for a well-formed request whose user, entry or endpoint
  // does not exist.
  const std::vector<TCase> cases = {
      {"no credentials", {"GET", "/api/users", {}, {}}, 401},
      {"a wrong token", {"GET", "/api/users", {}, {{"Authorization", "Bearer 00"}}}, 401},
      {"not a bearer", {"GET", "/api/users", {}, {{"Authorization", "Basic " + FApi->BearerToken()}}}, 401},
      {"a wrong cookie", {"GET", "/api/users", {}, {{"Cookie", "lobbyd_console=00"}}}, 401},
      {"a cookie POST without Origin", {"POST", "/api/announce", R"({"text":"hi"})", {{"Cookie", cookie}}}, 403},
      {"a cookie POST from another site", {"POST", "/api/announce", R"({"text":"hi"})", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}}, 403},
      {"a foreign Host", {"GET", "/api/users", {}, {{"Authorization", bearer}}, "evil.example:5723"}, 403},
      {"a body that is not JSON", {"POST", "/api/ban", "address=1.2.3.4", {{"Authorization", bearer}}}, 400},
      {"a JSON array", {"POST", "/api/ban", "[]", {{"Authorization", bearer}}}, 400},
      {"an unknown field", {"POST", "/api/ban", R"({"address":"1.2.3.4","why":"x"})", {{"Authorization", bearer}}}, 400},
      {"an empty entry", {"POST", "/api/ban", R"({"entry":""})", {{"Authorization", bearer}}}, 400},
      {"an address that is not dotted IPv4", {"POST", "/api/ban", R"({"address":"1.2.3"})", {{"Authorization", bearer}}}, 400},
      {"an address with a leading zero", {"POST", "/api/ban", R"({"address":"1.2.3.04"})", {{"Authorization", bearer}}}, 400},
      {"minutes 0", {"POST", "/api/ban", R"({"address":"1.2.3.4","minutes":0})", {{"Authorization", bearer}}}, 400},
      {"minutes past a year", {"POST", "/api/ban", R"({"address":"1.2.3.4","minutes":525601})", {{"Authorization", bearer}}}, 400},
      {"two kinds of entry", {"POST", "/api/ban", R"({"address":"1.2.3.4","entry":"x"})", {{"Authorization", bearer}}}, 400},
      {"a reason over 200 bytes", {"POST", "/api/ban", R"({"entry":"x","reason":")" + std::string(201, 'r') + R"("})", {{"Authorization", bearer}}}, 400},
      {"bad hex", {"POST", "/api/ban", R"({"entry_hex":"4g"})", {{"Authorization", bearer}}}, 400},
      {"a text Shift-JIS cannot hold", {"POST", "/api/announce", R"({"text":"\ud83c\udf89"})", {{"Authorization", bearer}}}, 400},
      {"an empty announcement", {"POST", "/api/announce", R"({"text":""})", {{"Authorization", bearer}}}, 400},
      {"an announcement with a quote", {"POST", "/api/announce", R"({"text":"a\"b"})", {{"Authorization", bearer}}}, 400},
      {"an announcement with a line break", {"POST", "/api/announce", R"({"text":"a\nb"})", {{"Authorization", bearer}}}, 400},
      {"an announcement over 320 bytes", {"POST", "/api/announce", R"({"text":")" + std::string(321, 'a') + R"("})", {{"Authorization", bearer}}}, 400},
      {"a limit of 0", {"GET", "/api/access?limit=0", {}, {{"Authorization", bearer}}}, 400},
      {"a user nobody has", {"POST", "/api/ban", R"({"user":"Nobody"})", {{"Authorization", bearer}}}, 404},
      {"a kick of nobody", {"POST", "/api/kick", R"({"name":"Nobody"})", {{"Authorization", bearer}}}, 404},
      {"a kick of a number nobody has", {"POST", "/api/kick", R"({"id":999999})", {{"Authorization", bearer}}}, 404},
      {"a kick by number and name", {"POST", "/api/kick", R"({"id":1,"name":"A"})", {{"Authorization", bearer}}}, 400},
      {"a kick by a number that is no number", {"POST", "/api/kick", R"({"id":"1"})", {{"Authorization", bearer}}}, 400},
      {"a kick by number 0", {"POST", "/api/kick", R"({"id":0})", {{"Authorization", bearer}}}, 400},
      {"a ban of a number nobody has", {"POST", "/api/ban", R"({"user_id":999999})", {{"Authorization", bearer}}}, 404},
      {"a ban by number and name", {"POST", "/api/ban", R"({"user_id":1,"user":"A"})", {{"Authorization", bearer}}}, 400},
      {"an unban of an absent entry", {"POST", "/api/unban", R"({"entry":"absent"})", {{"Authorization", bearer}}}, 404},
      {"no such endpoint", {"GET", "/api/nothing", {}, {{"Authorization", bearer}}}, 404},
      {"GET of a change", {"GET", "/api/kick", {}, {{"Authorization", bearer}}}, 405},
      {"POST of a list", {"POST", "/api/users", "{}", {{"Authorization", bearer}}}, 405},
      {"a body over 64 KiB", {"POST", "/api/announce", std::string(64 * 1024 + 1, ' '), {{"Authorization", bearer}}}, 413},
      // A lone lead byte at the end would take the closing quote or comma after it into
      // one character, for a reader of Shift-JIS.
      {"a text that ends in a lead byte", {"POST", "/api/announce", R"({"text_hex":"4182"})", {{"Authorization", bearer}}}, 400},
      {"a message that ends in a lead byte", {"POST", "/api/kick", R"({"id":1,"message_hex":"82"})", {{"Authorization", bearer}}}, 400},
      {"an entry that ends in a lead byte", {"POST", "/api/ban", R"({"entry_hex":"41e0"})", {{"Authorization", bearer}}}, 400},
      {"a reason that ends in a lead byte", {"POST", "/api/ban", R"({"entry":"x","reason_hex":"9f"})", {{"Authorization", bearer}}}, 400},
      {"a bad escape in a query", {"GET", "/api/access?q=%zz", {}, {{"Authorization", bearer}}}, 400},
      {"an escape cut short", {"GET", "/api/bans?q=%4", {}, {{"Authorization", bearer}}}, 400},
      {"a query over 8 KiB", {"GET", "/api/access?q=" + std::string(9 * 1024, 'a'), {}, {{"Authorization", bearer}}}, 414},
      {"a query over the whole header's bound", {"GET", "/api/access?q=" + std::string(20 * 1024, 'a'), {}, {{"Authorization", bearer}}}, 414},
      {"a header over 16 KiB", {"GET", "/api/users", {}, {{"Authorization", bearer}, {"X-Pad", std::string(17 * 1024, 'p')}}}, 431},
  };
  for (const TCase& item : cases) {
    // CallApi rather than FApi, because the rows bring their own credentials, or none, and the
    // token must not be added for them.
    TApiAnswer answer = CallApi(item.FRequest);
    EXPECT_EQ(answer.FStatus, item.FStatus) << item.FWhat << ": " << answer.FBody;
    EXPECT_EQ(answer.FContentType, "application/json") << item.FWhat;
    boost::json::value body = answer.Json();
    // is_object() has to come first: as_object() throws on a body of another kind, which would end
    // the test before the remaining rows.
    EXPECT_TRUE(body.is_object() && body.as_object().contains("error")) << item.FWhat << ": " << answer.FBody;
  }
  EXPECT_EQ(DenyFile(), "keep\r\n");
  // The cookie of the console's own page does what the token does.
  TApiAnswer own_page = CallApi({"POST", "/api/announce", R"({"text":"hi"})", {{"Cookie", cookie}, {"Origin", own}}});
  EXPECT_EQ(own_page.FStatus, 200) << own_page.FBody;
  // Reading with the cookie needs no Origin; the table above shows that a POST with the same
  // cookie and no Origin gets 403.
  EXPECT_EQ(CallApi({"GET", "/api/server", {}, {{"Cookie", cookie}}}).FStatus, 200);
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

// Wrong tokens at ten a second, by the API and by the console's form, from another local
// process: the right token passes every time, at once.
TEST_F(OperatorApi, WrongTokensAtTenASecondNeverShutOutTheRightOne) {
  Start();
  std::atomic<bool> stop{false};
  // Counts the wrong tokens that were answered with 401. An attempt that got another status adds
  // nothing, so the wait below would run out if wrong tokens began to be answered differently.
  std::atomic<int> wrong{0};
  std::thread guesser([&] {
    for (int i = 0; !stop; ++i) {
      // Even attempts go to the API and odd ones to the login form, so both ways in are under
      // guesses at the same time.
      if (i % 2 == 0)
        wrong += CallApi({"GET", "/api/server", {}, {{"Authorization", "Bearer " + std::string(64, 'f')}}}).FStatus == 401;
      else
        wrong += FormLogin(std::string(64, 'f')).first == 401;
      std::this_thread::sleep_for(100ms);
    }
  });
  // At ten a second or a little less, 15 refusals take about a second and a half; the 10 s leave
  // room for a slow machine. The right token is tried only after this, while the guesser still
  // runs.
  ASSERT_TRUE(WaitUntil([&] { return wrong >= 15; }, 10s)) << "past the burst";
  // Each round uses the token both ways, as a bearer and through the form. Ten rounds with a pause
  // of 100 ms last at least a second, so they are spread among the guesses.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(FApi->Get("/api/server").FStatus, 200) << i;
    auto [status, cookie] = FormLogin(FApi->BearerToken());
    EXPECT_EQ(status, 303) << i;
    EXPECT_FALSE(cookie.empty()) << i;
    std::this_thread::sleep_for(100ms);
  }
  // Must be set before the join: the guesser's loop has no other end.
  stop = true;
  guesser.join();
  // Only the console's own form logs in: a token in a link, or a form of another site, never.
  EXPECT_EQ(CallApi({"GET", "/login?token=" + FApi->BearerToken(), {}, {}}).FStatus, 401);
  EXPECT_EQ(FormLogin(FApi->BearerToken(), "").first, 403);
  EXPECT_EQ(FormLogin(FApi->BearerToken(), "http://evil.example").first, 403);
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

// Request bodies trickled a byte a second on every slot of the console, from four
// addresses: the operator's requests from another are answered, and the trickles are cut
// at the body's deadline.
TEST_F(OperatorApi, TrickledBodiesNeitherHoldTheSlotsNorShutOutTheOperator) {
  Start();
  std::vector<int> trickles;
  // The header is complete and promises 100 bytes, but just the "{" follows it. The server is left
  // waiting for 99 more, which at a byte a second would take 99 s, far longer than the deadline
  // under test.
  const std::string head = "POST /api/announce HTTP/1.1\r\nHost: 127.0.0.1:5723\r\nAuthorization: Bearer " + FApi->BearerToken() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{";
  for (int i = 0; i < 32; ++i) {
    const int fd = ConnectTo(5723, "127.0.0." + std::to_string(2 + i % 4));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    trickles.push_back(fd);
  }
  // Taken after the last header was sent, so each body's 5 s are over by start + 5 s. The check
  // below waits until start + 7 s, which leaves 2 s to spare.
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  // The server closes these connections while the thread still writes to them. MSG_NOSIGNAL turns
  // the SIGPIPE that this would raise into an error, which is ignored, and MSG_DONTWAIT keeps one
  // full socket from holding up the others.
  std::thread trickler([&] {
    while (!stop) {
      std::this_thread::sleep_for(1s);
      for (int fd : trickles)
        ::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  });
  // The trickles' waits must grow before any gives way to the operator.
  std::this_thread::sleep_for(1200ms);
  // Ten requests 300 ms apart, begun 1.2 s after the trickles, take a little over 3 s. They are
  // therefore made before the 5 s deadline would free the slots by itself.
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    answered += FApi->Get("/api/server").FStatus == 200;
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(answered, 10);
  // Cut at the body's deadline (5 s after its header), though each still sends.
  std::size_t cut = 0;
  // All sockets share the one moment start + 7 s, so the loop does not wait 7 s for each. A time
  // left below zero is raised to 0, because poll() takes a negative timeout as no limit at all.
  for (int fd : trickles) {
    pollfd entry{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + 7s - std::chrono::steady_clock::now());
    char byte;
    // A cut shows as a readable socket whose recv() gives 0 for an orderly close or -1 for a
    // reset. A byte of an answer would not count.
    if (::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
      ++cut;
  }
  // The thread has to be joined before the descriptors are closed; otherwise it could write to a
  // number that has since been given to another socket.
  stop = true;
  trickler.join();
  for (int fd : trickles)
    ::close(fd);
  EXPECT_EQ(cut, trickles.size());
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

TEST_F(OperatorApi, KickSendsTheWordToTheUserAloneThenTheNoticeAndCloses) {
  Start();
  TLineClient alice(5722, "127.0.0.2");
  TLineClient bob(5722, "127.0.0.3");
  ASSERT_FALSE(LogIn(alice, "Alice").empty());
  ASSERT_FALSE(LogIn(bob, "Bob").empty());
  // 「またね」 as UTF-8 in the request; Shift-JIS on the wire.
  TApiAnswer answer = FApi->Post("/api/kick", R"({"name":"Alice","message":"\u307e\u305f\u306d"})");
  ASSERT_EQ(answer.FStatus, 200) << answer.FBody;
  EXPECT_EQ(answer.FBody, "{\"kicked\":true}\n");
  // The lobby puts its own time in the line, which the test cannot know. The stamp is cut out of
  // the answer and set into the expected line, so that all the other bytes are still compared
  // exactly.
  std::string chat = alice.ReadLineStartingWith(std::string(kOperator) + ",ServerChat,");
  std::smatch stamp;
  ASSERT_TRUE(std::regex_search(chat, stamp, kStamp)) << chat;
  EXPECT_EQ(chat, std::string(kOperator) + ",ServerChat,\"\x82\xdc\x82\xbd\x82\xcb\",\"" + stamp.str() + "\",</END>");
  // ReadLine() and not ReadLineStartingWith(), which would pass over other lines: the notice has
  // to be the very next thing after the word.
  EXPECT_EQ(alice.ReadLine(), "Admin,AccessDeny,</END>");
  // A client that does not leave is closed by the server, as the forced disconnect does.
  EXPECT_TRUE(alice.ClosedByServer(4s));
  // Bob hears Alice go, and never the word meant for her.
  for (std::string line = bob.ReadLine(); !line.starts_with("Admin,DisconnectUser,Alice,"); line = bob.ReadLine()) {
    // An empty line means that nothing more came. Without this check the loop would go on asking,
    // as an empty line never starts with the notice it waits for.
    ASSERT_FALSE(line.empty()) << "Bob never heard Alice go";
    EXPECT_FALSE(line.starts_with(std::string(kOperator))) << line;
  }
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

// Every user can be put out by the number of its login, whatever its name; the empty name,
// which no request could name, is refused at the login like a forged one.
TEST_F(OperatorApi, EveryUserIsPutOutByItsLoginNumber) {
  Start();
  // The two ways to write an empty name, as an empty field and as a pair of quotes; both must be
  // refused.
  for (const char* empty : {",NewUser, ,WaitOK,0", "\"\",NewUser, ,WaitOK,0"}) {
    TLineClient nameless(5722, "127.0.0.9");
    nameless.SendMessage(empty);
    EXPECT_EQ(nameless.ReadLine(), "Admin,AccessDeny,</END>") << empty;
  }
  // The newest access line is the second nameless attempt, so a refused login is on record as
  // well.
  EXPECT_EQ(FApi->Get("/api/access?limit=1").Json().at(0).at("outcome"), "refused");
  TLineClient alice(5722, "127.0.0.2");
  TLineClient bob(5722, "127.0.0.3");
  TLineClient carol(5722, "127.0.0.4");
  ASSERT_FALSE(LogIn(alice, "Alice").empty());
  ASSERT_FALSE(LogIn(bob, "Bob").empty());
  ASSERT_FALSE(LogIn(carol, "Carol").empty());
  // The users come in the order of their logins, and the indexes below rely on it: 0 is Alice, 1
  // is Bob, 2 is Carol.
  const boost::json::value users = FApi->Get("/api/users").Json();
  ASSERT_EQ(users.as_array().size(), 3u) << users;
  const std::int64_t aliceId = users.at(0).at("id").as_int64();
  const std::int64_t bobId = users.at(1).at("id").as_int64();
  // A number is above zero; a kick by number 0 is refused as a bad request elsewhere in these
  // tests.
  EXPECT_GT(aliceId, 0);
  EXPECT_NE(aliceId, bobId);
  EXPECT_NE(users.at(2).at("id"), users.at(0).at("id"));

  TApiAnswer kick = FApi->Post("/api/kick", R"({"id":)" + std::to_string(aliceId) + "}");
  ASSERT_EQ(kick.FStatus, 200) << kick.FBody;
  EXPECT_EQ(alice.ReadLineStartingWith("Admin,AccessDeny"), "Admin,AccessDeny,</END>");
  EXPECT_TRUE(alice.ClosedByServer(4s));
  // The same request as before, now 404: once Alice is gone her number names nobody, so a late
  // second click cannot hit another user.
  EXPECT_EQ(FApi->Post("/api/kick", R"({"id":)" + std::to_string(aliceId) + "}").FStatus, 404) << "the number died with its login";

  TApiAnswer ban = FApi->Post("/api/ban", R"({"user_id":)" + std::to_string(bobId) + "}");
  ASSERT_EQ(ban.FStatus, 201) << ban.FBody;
  EXPECT_EQ(ban.Json().at("entry"), ",127.0.0.3,");
  EXPECT_EQ(bob.ReadLineStartingWith("Admin,AccessDeny"), "Admin,AccessDeny,</END>");
  // Carol has another address and must not be told to go. An absence can be shown just by waiting,
  // here for 300 ms.
  EXPECT_EQ(carol.ReadLineStartingWith("Admin,AccessDeny", 300ms), "");

  // A name back again is a new login with a new number.
  TLineClient alice2(5722, "127.0.0.5");
  ASSERT_FALSE(LogIn(alice2, "Alice").empty());
  // No number in the list may be the old one, whichever place Alice has in it.
  boost::json::value later = FApi->Get("/api/users").Json();
  for (const boost::json::value& user : later.as_array())
    EXPECT_NE(user.at("id").as_int64(), aliceId) << later;
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

TEST_F(OperatorApi, AnnouncementReachesEveryoneAndTheChatHistoryUnderTheOperatorName) {
  Start("SoftVersion=3\r\nDNSFlag=False\r\nOperatorName=Boss\r\n");
  TLineClient alice(5722, "127.0.0.2");
  ASSERT_FALSE(LogIn(alice, "Alice").empty());
  // text_hex carries the bytes for the wire as they are, so the same four bytes are expected back
  // in the chat line below, with no conversion between.
  ASSERT_EQ(FApi->Post("/api/announce", R"({"text_hex":"8a4a8dc3"})").FStatus, 200);
  std::string line = alice.ReadLineStartingWith("Boss,");
  std::smatch stamp;
  ASSERT_TRUE(std::regex_search(line, stamp, kStamp)) << line;
  EXPECT_EQ(line, "Boss,ServerChat,\"\x8a\x4a\x8d\xc3\",\"" + stamp.str() + "\",</END>");
  // A newcomer asking for the last chat line gets the one a chat of that name adds.
  TLineClient carol(5722, "127.0.0.4");
  // The 1 at the end asks for one line of history, where the other logins in these tests send 0.
  carol.SendMessage("Carol,NewUser, ,WaitOK,1");
  std::string replay = carol.ReadLineStartingWith("Admin,LogString,");
  // The same stamp as in the live line: the history keeps the time of the announcement, not that
  // of the newcomer's login.
  EXPECT_EQ(replay, "Admin,LogString,1,\"Boss > \x8a\x4a\x8d\xc3 " + stamp.str() + "\",</END>");
  // Nobody logs in as the operator: refused like a forged name.
  TLineClient forger(5722, "127.0.0.5");
  forger.SendMessage("Boss,NewUser, ,WaitOK,0");
  EXPECT_EQ(forger.ReadLine(), "Admin,AccessDeny,</END>");
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

TEST_F(OperatorApi, BanAndUnbanRewriteOnlyTheirLineKeepingTheFilesLineEnds) {
  Start();
  // Each round writes the whole file anew, but the notes and the running server carry over. The
  // second round can expect 201 and no old note because the first one ended by unbanning the
  // address.
  for (std::string_view end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end == "\n" ? "LF file" : "CR LF file");
    const std::string e(end);
    // Four lines by hand: one that begins with "#", one in Shift-JIS, an empty one and an address.
    // The file is written under the running server with no reload, so the ban that follows has to
    // work from what is on disk.
    const std::string hand = "# hand written" + e + "\x83\x65\x83\x58\x83\x67" + e + e + ",10.0.0.1," + e;
    WriteFile(FLobbyd->Dir() / "AccessDeny.txt", hand);
    TApiAnswer ban = FApi->Post("/api/ban", R"({"address":"192.168.1.20","minutes":60,"reason":"spam"})");
    ASSERT_EQ(ban.FStatus, 201) << ban.FBody;
    // The bare address is given its commas, and entry_hex is the same entry byte by byte: 2c for
    // the comma, 31 39 32 for "192", and so on to the closing 2c.
    EXPECT_EQ(ban.FBody, "{\"entry\":\",192.168.1.20,\",\"entry_hex\":\"2c3139322e3136382e312e32302c\"}\n");
    // Everything by hand stays as it was, and the new line takes the line end that the file
    // already uses.
    EXPECT_EQ(DenyFile(), hand + ",192.168.1.20," + e);
    // Banned again: not added twice, and the new expiry and reason replace the old.
    EXPECT_EQ(FApi->Post("/api/ban", R"({"entry":",192.168.1.20,","minutes":120,"reason":"flood"})").FStatus, 200);
    EXPECT_EQ(DenyFile(), hand + ",192.168.1.20," + e);

    boost::json::value bans = FApi->Get("/api/bans").Json();
    ASSERT_TRUE(bans.is_array()) << bans;
    // Four, though the file has five lines by now: the empty line is no entry, while the one that
    // begins with "#" is listed like the rest. That puts the Shift-JIS entry at index 1 and the
    // timed ban at index 3.
    ASSERT_EQ(bans.as_array().size(), 4u) << bans;
    EXPECT_EQ(bans.as_array()[1].at("entry"), "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");
    // An entry written by hand has no note, so its expiry is null.
    EXPECT_EQ(bans.as_array()[1].at("expires"), nullptr);
    const boost::json::object& timed = bans.as_array()[3].as_object();
    EXPECT_EQ(timed.at("entry"), ",192.168.1.20,");
    EXPECT_EQ(timed.at("reason"), "flood");
    EXPECT_EQ(timed.at("reason_hex"), "666c6f6f64");
    const std::int64_t now = std::time(nullptr);
    // 120 minutes are 7200 s. Had the first ban's 60 minutes stayed, the value would be 3600 s
    // lower, far outside the 30 s allowed for a slow run.
    EXPECT_NEAR(static_cast<double>(timed.at("expires").as_int64()), static_cast<double>(now + 7200), 30);

    // The bytes 83 65 are the first character of the entry 83 65 83 58 83 67. An unban has to name
    // the whole entry, though a ban matches parts of an access line.
    ASSERT_EQ(FApi->Post("/api/unban", R"({"entry_hex":"8365"})").FStatus, 404) << "a part of a line is no entry";
    ASSERT_EQ(FApi->Post("/api/unban", R"({"entry_hex":"836583588367"})").FStatus, 200);
    // The entry goes with its own line end and no more: the empty line that came after it is still
    // there.
    EXPECT_EQ(DenyFile(), "# hand written" + e + e + ",10.0.0.1," + e + ",192.168.1.20," + e);
    ASSERT_EQ(FApi->Post("/api/unban", R"({"entry":",192.168.1.20,"})").FStatus, 200);
    EXPECT_EQ(DenyFile(), "# hand written" + e + e + ",10.0.0.1," + e);
    EXPECT_EQ(ReadFile(FLobbyd->Dir() / "AccessDenyNotes.txt"), "") << "the unban took the note too";
  }
  // Without a file the first ban makes one, with CR LF.
  fs::remove(FLobbyd->Dir() / "AccessDeny.txt");
  // 201 as for any new entry, though the unbans above had left a file that has since been removed;
  // no file counts as an empty list.
  ASSERT_EQ(FApi->Post("/api/ban", R"({"entry":"x"})").FStatus, 201);
  EXPECT_EQ(DenyFile(), "x\r\n");
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

TEST_F(OperatorApi, BanKicksTheUsersItMatchesAndOnlyThemAndHoldsForTheNextLogin) {
  Start();
  TLineClient alice(5722, "127.0.0.2");
  TLineClient bob(5722, "127.0.0.3");
  TLineClient carol(5722, "127.0.0.2");
  ASSERT_FALSE(LogIn(alice, "Alice").empty());
  ASSERT_FALSE(LogIn(bob, "Bob").empty());
  ASSERT_FALSE(LogIn(carol, "Carol").empty());
  TApiAnswer ban = FApi->Post("/api/ban", R"({"user":"Alice"})");
  ASSERT_EQ(ban.FStatus, 201) << ban.FBody;
  EXPECT_EQ(ban.Json().at("entry"), ",127.0.0.2,");
  EXPECT_EQ(alice.ReadLineStartingWith("Admin,AccessDeny"), "Admin,AccessDeny,</END>");
  EXPECT_EQ(carol.ReadLineStartingWith("Admin,AccessDeny"), "Admin,AccessDeny,</END>");
  EXPECT_EQ(bob.ReadLineStartingWith("Admin,AccessDeny", 500ms), "");
  EXPECT_TRUE(alice.ClosedByServer(4s));
  // The shorter wait is enough: Carol had her notice before the wait for Alice's close began, so
  // her own time was already running.
  EXPECT_TRUE(carol.ClosedByServer(1s));
  // The answer came once the list was in force: the very next login meets it.
  TLineClient again(5722, "127.0.0.2");
  // A name not used before, so that this refusal can come from the address alone.
  again.SendMessage("Dave,NewUser, ,WaitOK,0");
  EXPECT_EQ(again.ReadLine(), "Admin,AccessDeny,</END>");
  boost::json::value users = FApi->Get("/api/users").Json();
  ASSERT_TRUE(users.is_array());
  ASSERT_EQ(users.as_array().size(), 1u) << users;
  EXPECT_EQ(users.as_array()[0].at("name"), "Bob");
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

// A ban says first whom it would put out; one that would empty the lobby, or put out most
// of a crowd, needs force.
TEST_F(OperatorApi, BanPreviewsAndRefusesToEmptyTheLobbyWithoutForce) {
  Start();
  // The names are chosen for the entries below: "Spammer" stands in two of them, and "r" in all
  // but "Dave".
  const std::vector<std::string> names = {"Spammer", "NotASpammer", "Carol", "Dave", "Erin", "Frank"};
  std::vector<std::unique_ptr<TLineClient>> clients;
  for (std::size_t i = 0; i < names.size(); ++i) {
    clients.push_back(std::make_unique<TLineClient>(5722, "127.0.0." + std::to_string(i + 2)));
    ASSERT_FALSE(LogIn(*clients.back(), names[i]).empty()) << names[i];
  }
  WriteFile(FLobbyd->Dir() / "AccessDeny.txt", "keep\r\n");
  struct TCase {
    const char* FWhat;
    std::string FBody;
    int FStatus;
    // The users the entry would put out, in the order of their logins.
    std::vector<std::string> FOnline;
    // How many access lines the entry matches. Each user has logged in once here, so it equals the
    // number of users that match.
    std::size_t FAccessLines;
  };
  // A preview is answered with 200 even when the ban itself would be refused. Without preview, an
  // entry that would put out all six, or five of the six, gets 409 and the same figures. All these
  // rows leave the list and the lobby untouched, so their order does not matter.
  const std::vector<TCase> cases = {
      {"a name matches every name that holds it", R"({"entry":"Spammer","preview":true})", 200, {"Spammer", "NotASpammer"}, 2},
      {"a preview of an entry that would put out everyone", R"({"entry":":","preview":true})", 200, names, 6},
      {"\":\" stands in every access line", R"({"entry":":"})", 409, names, 6},
      {"a prefix of every address", R"({"entry":",127.0.0."})", 409, names, 6},
      {"five of six", R"({"entry":"r"})", 409, {"Spammer", "NotASpammer", "Carol", "Erin", "Frank"}, 5},
      {"force must be true or false", R"({"entry":":","force":1})", 400, {}, 0},
  };
  for (const TCase& item : cases) {
    TApiAnswer answer = FApi->Post("/api/ban", item.FBody);
    EXPECT_EQ(answer.FStatus, item.FStatus) << item.FWhat << ": " << answer.FBody;
    // A malformed request is answered before any matching, so its body has none of the fields read
    // below.
    if (item.FStatus == 400)
      continue;
    const boost::json::value body = answer.Json();
    std::vector<std::string> online;
    for (const boost::json::value& user : body.at("online").as_array()) {
      EXPECT_GT(user.at("id").as_int64(), 0);
      online.emplace_back(user.at("name").as_string());
    }
    EXPECT_EQ(online, item.FOnline) << item.FWhat;
    EXPECT_EQ(body.at("access_lines").as_int64(), static_cast<std::int64_t>(item.FAccessLines)) << item.FWhat;
    // True for each 409 and for a preview that would empty the lobby. The first row is a 200 with
    // two of six users, so it gives false; the second is a 200 with six of six, so it gives true.
    EXPECT_EQ(body.at("needs_force").as_bool(), item.FStatus == 409 || online.size() == names.size()) << item.FWhat;
    // A preview that needs force is still no error; the field belongs to the refusal.
    EXPECT_EQ(body.as_object().contains("error"), item.FStatus == 409) << item.FWhat;
  }
  // Nothing changed: the file is the hand's, and nobody was put out.
  EXPECT_EQ(DenyFile(), "keep\r\n");
  EXPECT_EQ(FApi->Get("/api/users").Json().as_array().size(), names.size());
  for (auto& client : clients)
    EXPECT_EQ(client->ReadLineStartingWith("Admin,AccessDeny", 100ms), "");

  // A ban that puts out a few goes through without force; then force empties the lobby.
  ASSERT_EQ(FApi->Post("/api/ban", R"({"entry":"Spammer"})").FStatus, 201);
  EXPECT_EQ(clients[0]->ReadLineStartingWith("Admin,AccessDeny"), "Admin,AccessDeny,</END>");
  EXPECT_EQ(clients[1]->ReadLineStartingWith("Admin,AccessDeny"), "Admin,AccessDeny,</END>");
  EXPECT_EQ(clients[2]->ReadLineStartingWith("Admin,AccessDeny", 100ms), "");
  // Four users are left, and ":" would put out all of them, so this is the ban that was refused
  // above; force alone makes the difference.
  TApiAnswer forced = FApi->Post("/api/ban", R"({"entry":":","force":true})");
  ASSERT_EQ(forced.FStatus, 201) << forced.FBody;
  // Starts at 2, since the first two clients were already put out by the ban on "Spammer".
  for (std::size_t i = 2; i < clients.size(); ++i)
    EXPECT_EQ(clients[i]->ReadLineStartingWith("Admin,AccessDeny"), "Admin,AccessDeny,</END>") << names[i];
  // Two new lines in the order of the bans. The previews and the refusals have left no trace.
  EXPECT_EQ(DenyFile(), "keep\r\nSpammer\r\n:\r\n");
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

// A deny list of a million entries is paged and searched off the event loop: the slices
// are right, and chat goes on while they are made.
TEST_F(OperatorApi, BansArePagedOffTheLoopOnAMillionEntries) {
  constexpr std::size_t kEntries = 1'000'000;
  std::string deny;
  deny.reserve(kEntries * 20);
  for (std::size_t i = 0; i < kEntries; ++i)
    deny.append(",10.").append(std::to_string(i >> 16)).append(".").append(std::to_string(i >> 8 & 255)).append(".").append(std::to_string(i & 255)).append(",\r\n");
  // The empty line is there to be passed over: the total is 1000001, the million and "needle", and
  // "needle" has offset 1000000.
  deny.append("\r\nneedle\r\n");
  WriteFile(FLobbyd->Dir() / "AccessDeny.txt", deny);
  // The note names its entry in hex in the first column and the reason in hex in the last, the
  // same digits that reason_hex must give back below.
  WriteFile(FLobbyd->Dir() / "AccessDenyNotes.txt", "6e6565646c65\t-\t7768790a\n");
  // Both files are in place before the start, so loading a million entries is part of it; hence
  // the long wait.
  Start("SoftVersion=3\r\nDNSFlag=False\r\nMessageRate=1000\r\n", 60s);
  TLineClient alice(5722, "127.0.0.2");
  ASSERT_FALSE(LogIn(alice, "Alice").empty());

  struct TCase {
    const char* FWhat;
    std::string FTarget;
    int FStatus;
    // The answer's total as text: all matches, not just those on the page. An answer with 400 has
    // none.
    std::string FTotal;
    std::vector<std::string> FEntries;
  };
  const std::vector<TCase> cases = {
      {"the last page: empty lines are no bans", "/api/bans?limit=3&offset=999998", 200, "1000001", {",10.15.66.62,", ",10.15.66.63,", "needle"}},
      {"past the end", "/api/bans?offset=2000000", 200, "1000001", {}},
      {"a search", "/api/bans?q=needle", 200, "1", {"needle"}},
      {"a search of many, sliced", "/api/bans?q=%2C10.15.66.6&limit=2&offset=1", 200, "5", {",10.15.66.60,", ",10.15.66.61,"}},
      {"a limit of 0", "/api/bans?limit=0", 400, "", {}},
      {"a limit over 1000", "/api/bans?limit=1001", 400, "", {}},
      {"an offset that is no number", "/api/bans?offset=x", 400, "", {}},
  };
  for (const TCase& item : cases) {
    // The failure message shows just the start of the body, because a page can hold up to a
    // thousand entries.
    TApiAnswer answer = FApi->Get(item.FTarget);
    EXPECT_EQ(answer.FStatus, item.FStatus) << item.FWhat << ": " << answer.FBody.substr(0, 200);
    EXPECT_EQ(answer.FTotalCount, item.FTotal) << item.FWhat;
    if (item.FStatus != 200)
      continue;
    std::vector<std::string> entries;
    const boost::json::value bans = answer.Json();
    for (const boost::json::value& ban : bans.as_array())
      entries.emplace_back(ban.at("entry").as_string());
    EXPECT_EQ(entries, item.FEntries) << item.FWhat;
  }
  const boost::json::value needle = FApi->Get("/api/bans?q=needle").Json();
  EXPECT_EQ(needle.at(0).at("reason_hex"), "7768790a") << "the note comes with its entry";
  TApiAnswer first = FApi->Get("/api/bans");
  EXPECT_EQ(first.Json().as_array().size(), 1000u) << "a thousand by default";
  EXPECT_EQ(first.Json().at(0).at("entry"), ",10.0.0.0,");

  // Chat goes on while the slices are made: a line comes back to its sender while the
  // pages of a search through every entry are asked for, over and over, on their own thread.
  std::atomic<bool> stop{false};
  std::atomic<int> pages{0};
  // The text asked for stands in no entry, so a limit of 10 cannot end the search early and each
  // request has to go through the whole list.
  std::thread asker([&] {
    while (!stop) {
      if (FApi->Get("/api/bans?q=nothing-has-this&limit=10").FStatus == 200)
        ++pages;
    }
  });
  // The chat is timed once one page has been answered, so the searches are known to be running by
  // then.
  ASSERT_TRUE(WaitUntil([&] { return pages > 0; }, 20s));
  std::vector<double> trips;
  // One line at a time: the next is sent after the last one has come back, so each figure is a
  // full round trip through the event loop and not a place in a queue.
  for (int i = 0; i < 20; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    alice.SendMessage("Alice,Chat,\"line " + std::to_string(i) + "\"");
    EXPECT_NE(alice.ReadLineStartingWith("Alice,ServerChat,\"line " + std::to_string(i)), "") << i;
    trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
  }
  stop = true;
  asker.join();
  // Sorted so that the last one is the slowest, which is the one recorded and checked.
  std::sort(trips.begin(), trips.end());
  RecordProperty("chat_round_trip_slowest_ms", std::to_string(trips.back() * 1e3));
  RecordProperty("bans_pages_asked", std::to_string(pages.load()));
  // Far above any figure the loop gives, far below the seconds a list read on the loop took.
  EXPECT_LT(trips.back(), 1.0) << "a chat line waited " << trips.back() << " s behind the bans";
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

/// The lines of the text, without their ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    // getline() leaves the CR of a CR LF, so it is taken off here and files with either line end
    // compare alike. An empty line stays in the list as an empty string.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Lines appended by hand while the API bans and unbans: none is lost. A plain append races
// the bans (which append in place as well); one made with the documented lock (the
// flock(1) of util-linux, as a script would) races the unbans too.
TEST_F(OperatorApi, HandAppendsRacingApiBansAreNoneLost) {
  Start();
  const fs::path deny = FLobbyd->Dir() / "AccessDeny.txt";
  WriteFile(deny, "keep\r\n");
  // Without flock the round under the lock is left out, and the plain round still runs.
  const bool haveFlock = fs::exists("/usr/bin/flock") || fs::exists("/bin/flock");
  // The lines the file must hold at the end. Neither the set nor the file is reset between the
  // rounds, so the second round also proves that the lines of the first one survive it.
  std::set<std::string> expected{"keep"};
  for (const bool locked : {false, true}) {
    if (locked && !haveFlock)
      continue;
    SCOPED_TRACE(locked ? "appends under the lock, racing bans and unbans" : "plain appends, racing bans");
    const std::string tag = locked ? "locked" : "plain";
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    // Under the lock: a shell loop of its own, started before any request (a child of this
    // process would hold copies of the requests' sockets), as a script would run it.
    pid_t script = -1;
    if (locked) {
      // Appends up to 2000 lines, each under the lock, until a file named "stop" turns up. A
      // failed append ends the script with 1. "progress" gets the count after each append that
      // worked, so it never names a line that was not written.
      const std::string loop = "i=0; while [ $i -lt 2000 ] && [ ! -e stop ]; do flock AccessDeny.txt -c \"printf 'hand-locked-%s\\r\\n' $i >> AccessDeny.txt\" || exit 1; "
                               "i=$((i+1)); echo $i > progress; done";
      script = ::fork();
      // The command was built before the fork, which leaves the child little to do: another
      // thread's locks could be copied in a held state. _exit() rather than exit() keeps the child
      // from flushing the parent's buffers or running its exit handlers.
      if (script == 0) {
        if (::chdir(FLobbyd->Dir().c_str()) == 0)
          ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
    }
    // In the round under the lock the loop's condition is false at once and the thread ends; the
    // script does the appending there.
    std::thread hand([&] {
      for (int i = 0; !locked && !stop && i < 2000; ++i) {
        // Opened by name for each line, so a file put in its place is found, and with O_APPEND, so
        // the write lands at the end as it is at that moment. The whole line goes in one write()
        // and cannot be split by another's.
        const int fd = ::open(deny.c_str(), O_WRONLY | O_APPEND);
        const std::string bytes = "hand-plain-" + std::to_string(i) + "\r\n";
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
          break;
        ::close(fd);
        // Counted after the full line was written, since the count decides which lines are
        // expected below.
        ++appended;
        std::this_thread::sleep_for(1ms);
      }
    });
    bool answered = true;
    for (int i = 0; i < 60 && answered; ++i) {
      const std::string entry = "api-" + tag + "-" + std::to_string(i);
      const TApiAnswer ban = FApi->Post("/api/ban", R"({"entry":")" + entry + "\"}");
      answered = ban.FStatus == 201;
      EXPECT_TRUE(answered) << entry << ": " << ban.FStatus << " " << ban.FBody;
      expected.insert(entry);
      // Under the lock, every second ban is followed by an unban of the one before: i = 1 takes
      // out api-locked-0, i = 3 api-locked-2, so 30 of the 60 stay. The plain round has no unbans,
      // because an unban rewrites the file and an append without the lock could fall into that.
      if (answered && locked && i % 2 == 1) {
        const std::string earlier = "api-" + tag + "-" + std::to_string(i - 1);
        answered = FApi->Post("/api/unban", R"({"entry":")" + earlier + "\"}").FStatus == 200;
        EXPECT_TRUE(answered) << earlier;
        expected.erase(earlier);
      }
    }
    stop = true;
    hand.join();
    if (script > 0) {
      // The script looks for this file before each append. It has to have ended before "progress"
      // is read, or the count could still rise.
      WriteFile(FLobbyd->Dir() / "stop", "");
      int status = -1;
      ::waitpid(script, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the script's appends all went";
      int lines = 0;
      std::ifstream(FLobbyd->Dir() / "progress") >> lines;
      appended = lines;
    }
    // The appends are numbered from 0 without gaps, so the count alone gives all the lines to look
    // for.
    for (int i = 0; i < appended; ++i)
      expected.insert("hand-" + tag + "-" + std::to_string(i));
    RecordProperty("hand_appends_" + tag, std::to_string(appended.load()));
    const std::vector<std::string> lines = Lines(DenyFile());
    const std::set<std::string> present(lines.begin(), lines.end());
    std::vector<std::string> lost;
    // set_difference needs both ranges sorted, which a std::set always is. Lines in the file that
    // nobody expected are not reported.
    std::set_difference(expected.begin(), expected.end(), present.begin(), present.end(), std::back_inserter(lost));
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first: " << lost.front();
    // The set holds a repeated line once, the vector as often as it stands in the file; equal
    // sizes mean no repeats.
    EXPECT_EQ(present.size(), lines.size()) << "none twice";
    // With hardly an append made, nothing would have raced and the checks above would prove
    // little.
    EXPECT_GT(appended, 20) << "the hand kept up";
  }
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

// A deny file holding a NUL byte (saved as UTF-16, say) ends there: each load tells the
// operator so, and the API edits nothing of it rather than add a line that would never hold.
TEST_F(OperatorApi, ADenyFileWithANulByteIsReportedAtEachLoadAndNeverEdited) {
  // Its second line saved as UTF-16 with its byte order mark: "\xff\xfeM" is all the list keeps of it.
  const std::string utf16 = std::string("keep\r\n") + std::string("\xff\xfeM\0a\0l\0\r\0\n\0", 12);
  // The length of 12 given above keeps the NUL bytes in the string, where a plain literal would
  // end at the first. The file is written before the start so that the very first load has it to
  // report.
  WriteFile(FLobbyd->Dir() / "AccessDeny.txt", utf16);
  Start();
  EXPECT_TRUE(FLobbyd->WaitForOutput("stderr.txt", "AccessDeny.txt holds a NUL byte on line 2"));
  TLineClient mallory(5722, "127.0.0.2");
  ASSERT_FALSE(LogIn(mallory, "Mal").empty()) << "what stands after the NUL is not in force";
  const struct {
    const char* FPath;
    const char* FBody;
  } edits[] = {{"/api/ban", R"({"entry":"Mal"})"}, {"/api/unban", R"({"entry":"keep"})"}};
  // "keep" stands before the NUL and is in force, yet it cannot be unbanned either: a file like
  // this is refused as a whole, with 409 and the number of the line to mend.
  for (const auto& edit : edits) {
    TApiAnswer answer = FApi->Post(edit.FPath, edit.FBody);
    EXPECT_EQ(answer.FStatus, 409) << edit.FPath << ": " << answer.FBody;
    EXPECT_NE(answer.FBody.find("NUL byte on line 2"), std::string::npos) << answer.FBody;
  }
  EXPECT_EQ(DenyFile(), utf16) << "not a byte changed";
  EXPECT_EQ(mallory.ReadLineStartingWith("Admin,AccessDeny", 300ms), "") << "nobody put out by a ban that never was";
  // A reload tells again.
  const std::string log = FLobbyd->Output("stderr.txt");
  // The log's length was noted before the signal and the search begins there, so the report from
  // the start cannot pass for the one from the reload.
  FLobbyd->Signal(SIGHUP);
  EXPECT_TRUE(WaitUntil([&] {
    const std::string now = FLobbyd->Output("stderr.txt");
    return now.size() > log.size() && now.find("NUL byte on line 2", log.size()) != std::string::npos;
  }));
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

// Every operator action leaves one line in the audit trail: in the day's file, in the
// server's log and in /api/audit, newest first, each saying who, from where, what, to
// whom, why and how it went.
TEST_F(OperatorApi, EveryOperatorActionLeavesAnAuditLine) {
  Start();
  TLineClient alice(5722, "127.0.0.2");
  TLineClient bob(5722, "127.0.0.3");
  ASSERT_FALSE(LogIn(alice, "Alice").empty());
  ASSERT_FALSE(LogIn(bob, "Bob").empty());
  const boost::json::value users = FApi->Get("/api/users").Json();
  const std::string aliceId = std::to_string(users.at(0).at("id").as_int64());
  const std::string bobId = std::to_string(users.at(1).at("id").as_int64());

  // From here on the order matters: the table below lists these actions backwards, and an added or
  // moved one has to be matched there.
  ASSERT_EQ(FApi->Post("/api/announce", R"({"text":"maintenance at ten"})").FStatus, 200);
  ASSERT_EQ(FApi->Post("/api/kick", R"({"id":)" + aliceId + R"(,"message":"bye"})").FStatus, 200);
  ASSERT_EQ(FApi->Post("/api/ban", R"({"entry":"Spammer","minutes":60,"reason":"flood"})").FStatus, 201);
  ASSERT_EQ(FApi->Post("/api/ban", R"({"entry":":"})").FStatus, 409) << "a refusal is on record too";
  ASSERT_EQ(FApi->Post("/api/unban", R"({"entry":"Spammer"})").FStatus, 200);
  {
    // Opening the page logs in with the token, which accounts for the "login" line between the
    // unban and the second kick.
    TConsolePage page(FLobbyd->Dir());
    page.Send({{"t", "disconnect"}, {"id", std::stoll(bobId)}});
    page.Send({{"t", "reloadDeny"}});
    // Waits for the answer to the reload before the settings are asked for, so that the next step
    // does not overtake it.
    ASSERT_FALSE(page.NextOf("message").empty());
    page.Send({{"t", "settings"}});
    boost::json::object dialog = page.NextOf("dialog");
    ASSERT_TRUE(dialog.contains("fields")) << dialog;
    // The fields go back just as they came: saving with nothing changed is still an action and
    // leaves its line.
    page.Send({{"t", "dialog.ok"}, {"fields", dialog["fields"]}});
    boost::json::object closed = page.NextOf("dialog");
    EXPECT_EQ(closed["open"], false) << closed;
  }
  // The text before this point is left out of the search, since the console's reload may already
  // have logged something alike.
  const std::string before = FLobbyd->Output("stderr.txt");
  FLobbyd->Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return FLobbyd->Output("stderr.txt").find("reloaded the deny list", before.size()) != std::string::npos; }));

  const boost::json::value audit = FApi->Get("/api/audit?limit=1000").Json();
  ASSERT_TRUE(audit.is_array()) << audit;
  struct TExpected {
    const char* FWho;
    const char* FAction;
    const char* FTarget;
    const char* FReason;
    const char* FResultStart;
  };
  // Newest first.
  const TExpected expected[] = {
      {"signal", "reload", "AccessDeny.txt and the limits", "", "reloaded the deny list (0 entries)"},
      {"console", "settings", "", "", "saved"},
      {"console", "reload", "AccessDeny.txt", "", "0 entries"},
      {"console", "kick", "Bob", "", "forced off"},
      {"console", "login", "", "", "ok"},
      {"console", "unban", "Spammer", "", "removed"},
      {"console", "ban", ":", "", "refused: it would put out"},
      {"console", "ban", "Spammer", "flood", "added, for 60 minutes; put out 0"},
      {"console", "kick", "Alice", "bye", "forced off"},
      {"console", "announce", "", "maintenance at ten", "sent"},
  };
  // An exact count: reading lists, as done for the users above, adds no line, and neither does
  // opening the settings dialog before it is saved.
  ASSERT_EQ(audit.as_array().size(), std::size(expected)) << audit;
  const std::int64_t now = std::time(nullptr);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].FAction);
    const boost::json::object& line = audit.at(i).as_object();
    EXPECT_EQ(line.at("who"), expected[i].FWho);
    // A signal comes from no address, so the field is empty; the other actions came over loopback.
    EXPECT_EQ(line.at("address"), std::string_view(expected[i].FWho) == "signal" ? "" : "127.0.0.1");
    EXPECT_EQ(line.at("action"), expected[i].FAction);
    // The target of the settings line is not compared, so the empty column in the table says
    // nothing about it.
    if (std::string_view(expected[i].FAction) != "settings") {
      EXPECT_EQ(line.at("target"), expected[i].FTarget);
    }
    EXPECT_EQ(line.at("reason"), expected[i].FReason);
    // Just the start is compared, as the refused ban goes on with details after "it would put
    // out".
    EXPECT_TRUE(std::string_view(line.at("result").as_string()).starts_with(expected[i].FResultStart)) << line.at("result");
    EXPECT_NEAR(static_cast<double>(line.at("time").as_int64()), static_cast<double>(now), 60);
  }
  // A search, and a limit.
  const boost::json::value kicks = FApi->Get("/api/audit?q=%22kick%22&limit=1").Json();
  ASSERT_EQ(kicks.as_array().size(), 1u);
  EXPECT_EQ(kicks.at(0).at("target"), "Bob");
  EXPECT_EQ(FApi->Get("/api/audit?limit=0").FStatus, 400);

  // The day's file and the server's log hold the same lines.
  fs::path file;
  for (const auto& entry : fs::directory_iterator(FLobbyd->Dir() / "log"))
    if (entry.path().filename().string().starts_with("operator_"))
      file = entry.path();
  ASSERT_FALSE(file.empty());
  // Exactly 0640: the owner writes, the group reads, and others get nothing, not even under a
  // looser umask.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::vector<std::string> lines = Lines(ReadFile(file));
  EXPECT_EQ(lines.size(), std::size(expected));
  const std::string log = FLobbyd->Output("stderr.txt");
  // The line is looked for together with its prefix and its LF, so a line cut short or with
  // something added in the log is not taken for the same.
  for (const std::string& line : lines)
    EXPECT_NE(log.find("lobbyd: audit " + line + "\n"), std::string::npos) << line;
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

TEST_F(OperatorApi, AccessLinesComeNewestFirstWithTheirOutcome) {
  WriteFile(FLobbyd->Dir() / "AccessDeny.txt", "Mallory\r\n");
  Start();
  // Four logins with four outcomes. Each answer is read before the next client sends, which fixes
  // the order of the access lines.
  TLineClient ok(5722, "127.0.0.2");
  ASSERT_FALSE(LogIn(ok, "Alice").empty());
  TLineClient twice(5722, "127.0.0.3");
  twice.SendMessage("Alice,NewUser, ,WaitOK,0");
  EXPECT_EQ(twice.ReadLine(), "Admin,AlreadyConnectName,Alice,</END>");
  TLineClient denied(5722, "127.0.0.4");
  denied.SendMessage("Mallory,NewUser, ,WaitOK,0");
  EXPECT_EQ(denied.ReadLine(), "Admin,AccessDeny,</END>");
  TLineClient forged(5722, "127.0.0.5");
  forged.SendMessage(std::string(kOperator) + ",NewUser, ,WaitOK,0");
  EXPECT_EQ(forged.ReadLine(), "Admin,AccessDeny,</END>");

  TApiAnswer answer = FApi->Get("/api/access");
  ASSERT_EQ(answer.FStatus, 200) << answer.FBody;
  const boost::json::value body = answer.Json();
  ASSERT_TRUE(body.is_array()) << answer.FBody;
  const boost::json::array& lines = body.as_array();
  ASSERT_EQ(lines.size(), 4u) << answer.FBody;
  const char* outcomes[] = {"refused", "denied", "name_in_use", "ok"};
  // Names come in UTF-8 in the JSON, so the operator name sent in Shift-JIS looks different here;
  // line_hex below has the original bytes.
  const char* names[] = {"\xe7\xae\xa1\xe7\x90\x86\xe8\x80\x85", "Mallory", "Alice", "Alice"};
  const char* addresses[] = {"127.0.0.5", "127.0.0.4", "127.0.0.3", "127.0.0.2"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].at("outcome"), outcomes[i]) << i;
    EXPECT_EQ(lines[i].at("name"), names[i]) << i;
    EXPECT_EQ(lines[i].at("address"), addresses[i]) << i;
    EXPECT_EQ(lines[i].at("host"), "") << i;
  }
  // 16 hex digits are the line's first 8 bytes, which are left out of the comparison. The rest is
  // a comma, the name in Shift-JIS, a comma, the address and a closing comma.
  EXPECT_EQ(std::string_view(lines[0].at("line_hex").as_string()).substr(16), "2c8ac7979d8ed22c3132372e302e302e352c");
  // Two lines hold "Alice", the login that worked and the one refused for the name in use; the
  // limit keeps the newer, which is the refused one.
  boost::json::value filtered = FApi->Get("/api/access?q=Alice&limit=1").Json();
  ASSERT_EQ(filtered.as_array().size(), 1u);
  EXPECT_EQ(filtered.as_array()[0].at("outcome"), "name_in_use");
  EXPECT_EQ(FLobbyd->Stop(), 0);

  // Lines read back from the day's file at start have no known outcome.
  FLobbyd->Start();
  ASSERT_TRUE(FLobbyd->WaitForOutput("stderr.txt", "relay listening on port 5724"));
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(5723); }));
  boost::json::value reloaded = FApi->Get("/api/access").Json();
  // The same four lines as before the stop, but the outcome is null, not a guess.
  ASSERT_EQ(reloaded.as_array().size(), 4u) << reloaded;
  EXPECT_EQ(reloaded.as_array()[0].at("outcome"), nullptr);
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

TEST_F(OperatorApi, ServerAndUsersDescribeTheLobby) {
  Start();
  TLineClient alice(5722, "127.0.0.2");
  ASSERT_FALSE(LogIn(alice, "Alice").empty());
  const std::int64_t now = std::time(nullptr);
  boost::json::value server = FApi->Get("/api/server").Json();
  ASSERT_TRUE(server.is_object()) << server;
  EXPECT_EQ(server.at("version"), LOBBYD_VERSION);
  EXPECT_NEAR(static_cast<double>(server.at("started").as_int64()), static_cast<double>(now), 30);
  EXPECT_EQ(server.at("users"), 1);
  EXPECT_EQ(server.at("duels"), 0);
  // Not set in the settings file, so this is the server's own default.
  EXPECT_EQ(server.at("limits").at("MaxNameBytes"), 64);
  // Scripts read these names: every limit key, and nothing else.
  std::vector<std::string> limitKeys;
  for (const auto& key : server.at("limits").as_object())
    limitKeys.emplace_back(key.key());
  // The order of the keys in the JSON is of no concern, so they are sorted. The expected names
  // below must be in that same order, and a limit added to the server has to be added to them.
  std::sort(limitKeys.begin(), limitKeys.end());
  EXPECT_EQ(limitKeys, (std::vector<std::string>{"AccessLogBytesPerAddress", "BroadcastBytesPerSecond", "ConnectRate", "LogRetentionDays",
                                                 "LoginRate", "LoginTimeout", "MaxConnectionsPerAddress", "MaxLineBytes", "MaxNameBytes",
                                                 "MaxUnboundRelayConnections", "MemoryBudget", "MessageRate", "ModeratorBanMaxMinutes", "RelayBindTimeout",
                                                 "RelayWaitTimeout", "StatusBytesPerSecond", "StatusCoalesceMs"}));
  boost::json::value users = FApi->Get("/api/users").Json();
  ASSERT_EQ(users.as_array().size(), 1u) << users;
  const boost::json::object& row = users.as_array()[0].as_object();
  EXPECT_EQ(row.at("name"), "Alice");
  // The bytes of the name as the client sent them; for plain ASCII they are the same as in "name".
  EXPECT_EQ(row.at("name_hex"), "416c696365");
  EXPECT_EQ(row.at("address"), "127.0.0.2");
  EXPECT_EQ(row.at("wait"), "WaitOK");
  // Alice is in no duel, so both fields are there and null, rather than left out.
  EXPECT_EQ(row.at("partner"), nullptr);
  EXPECT_EQ(row.at("relay"), nullptr);
  EXPECT_NEAR(static_cast<double>(row.at("since").as_int64()), static_cast<double>(now), 30);
  EXPECT_EQ(FLobbyd->Stop(), 0);
}

}  // namespace
}  // namespace process
