/*
 * Runs the console beside a live lobby and checks what visitors without a session get, what an
 * attached page is told, and what its commands do to the lobby's users. Lobby clients and pages
 * share one server and loop, and direct changes to the lobby are made inside RunEvent. Names and
 * chat go in as Shift_JIS and are compared as UTF-8 on the page's side. Where a command must have
 * no effect, the tests check that the lobby clients hear nothing.
 */
#include "app/AppTexts.h"
#include "config/Texts.h"
#include "lobby/Lobby.h"
#include "console/ConsoleMessages.h"
#include "console/ConsoleWire.h"

#include <filesystem>
#include <fstream>

namespace {

namespace json = boost::json;

TEST_F(ConsoleWire, NoSessionGetsNoDataAndAForeignOriginNoSocket) {
  TConsoleClient anonymous(FServer, FPort);
  TConsoleClient::TResponse page = anonymous.Request("GET", "/");
  EXPECT_EQ(page.FStatus, 401);
  EXPECT_NE(page.Header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  // A new connection for each attempt, since the server closes one after answering 401.
  TConsoleClient noCookie(FServer, FPort);
  EXPECT_EQ(noCookie.Upgrade("", Origin()).FStatus, 401);
  TConsoleClient foreign(FServer, FPort);
  // The cookie is valid here, so the origin alone causes the refusal, and the status is 403
  // instead of 401.
  EXPECT_EQ(foreign.Upgrade(FCookie, "http://evil.example").FStatus, 403);
  EXPECT_EQ(FServer.Probe().Console()->PageCount(), 0u);

  TConsoleClient browser(FServer, FPort);
  TConsoleClient::TResponse script = browser.Request("GET", "/console.js", "Cookie: " + FCookie + "\r\n");
  EXPECT_EQ(script.FStatus, 200);
  EXPECT_EQ(script.Header("Content-Type"), "text/javascript; charset=utf-8");
  // Sent on the connection that just fetched the script, which shows it was not closed.
  EXPECT_EQ(browser.Request("GET", "/", "Cookie: " + FCookie + "\r\n").FStatus, 200) << "the connection is kept for more";
}

TEST_F(ConsoleWire, HelloShowsHistoryAndUsersAsUtf8) {
  TTestClient a(FServer, FServer.LobbyPort()), b(FServer, FServer.LobbyPort());
  FServer.Register(a, "\x82\xa0\x82\xa2", "\x8b\x78\x8c\x65", "WaitNG");  // あい, 休憩
  FServer.Register(b, "bob");
  // Markup in a chat line reaches the page unescaped, as plain text; the page has to show it as
  // text.
  FServer.RunEvent([&] { FServer.Probe().Lobby().AddChatLine("<script>alert(1)</script> \x82\xa0"); });
  json::object hello;
  auto page = Attach(&hello);
  json::array users = hello["users"].as_array();
  ASSERT_EQ(users.size(), 2u);
  json::array first = users[0].as_array();
  EXPECT_EQ(Str(first[0]), "あい");
  // The second column is the name's original Shift_JIS bytes in hex, beside the readable name in
  // the first.
  EXPECT_EQ(Str(first[1]), HexOf("\x82\xa0\x82\xa2"));
  // The third column is an index into statusWords, not the word itself.
  EXPECT_EQ(Str(hello["statusWords"].as_array()[Int(first[2])]), "休憩");
  // The fourth column is 1 for the user registered with "WaitNG" and 0 for bob, who was registered
  // without it.
  EXPECT_EQ(Int(first[3]), 1);
  EXPECT_EQ(Str(users[1].as_array()[0]), "bob");
  EXPECT_EQ(Str(hello["statusWords"].as_array()[Int(users[1].as_array()[2])]), " ");
  EXPECT_EQ(Int(users[1].as_array()[3]), 0);
  ASSERT_EQ(hello["history"].as_array().size(), 1u);
  // The first 29 bytes are the text as added: 26 ASCII bytes and three for あ. What the lobby puts
  // after it is left out.
  EXPECT_EQ(Str(hello["history"].as_array()[0]).substr(0, 29), "<script>alert(1)</script> あ");
  EXPECT_TRUE(hello["dialog"].is_null());
}

TEST_F(ConsoleWire, ForceDisconnectSendsOnlyAccessDenyToThatUser) {
  TTestClient a(FServer, FServer.LobbyPort()), b(FServer, FServer.LobbyPort()), c(FServer, FServer.LobbyPort());
  FServer.Register(a, "A");
  FServer.Register(b, "B");
  FServer.Register(c, "C");
  json::object hello;
  auto page = Attach(&hello);
  // Each row ends with the login's number, which the page sends back.
  const json::array& rows = hello["users"].as_array();
  ASSERT_EQ(rows.size(), 3u);
  // The id is the fifth column; the next check ties it to the user list, so the command below
  // surely names C.
  const std::int64_t c_id = Int(rows[2].as_array()[4]);
  EXPECT_EQ(c_id, static_cast<std::int64_t>(FServer.Probe().UserList().FindByName("C")->GetId()));
  Command(*page, {{"t", "disconnect"}, {"id", c_id}});
  // 25 bytes are the whole line with its CR LF; the silence checks then show that C gets nothing
  // more.
  EXPECT_EQ(c.ReadRaw(25), "Admin,AccessDeny,</END>\r\n");
  EXPECT_TRUE(a.Silent());
  EXPECT_TRUE(b.Silent());
  EXPECT_TRUE(c.Silent());
  EXPECT_EQ(FServer.Probe().UserList().Count(), 3) << "the user stays until the client goes";
  EXPECT_EQ(FServer.Probe().ChatHistory().Count(), 0u);

  // None of these names a user properly: an unknown id, a negative one, a number sent as a string,
  // a name instead of an id, and no id at all. Each has to be ignored.
  Command(*page, {{"t", "disconnect"}, {"id", 999}});
  Command(*page, {{"t", "disconnect"}, {"id", -1}});
  Command(*page, {{"t", "disconnect"}, {"id", "3"}});
  Command(*page, {{"t", "disconnect"}, {"name", HexOf("A")}});
  Command(*page, {{"t", "disconnect"}});
  EXPECT_TRUE(a.Silent() && b.Silent() && c.Silent());
}

TEST_F(ConsoleWire, UpdatesAreCoalescedAndKeepEveryChatLineInOrder) {
  TTestClient a(FServer, FServer.LobbyPort());
  FServer.Register(a, "A");
  auto page = Attach();
  // 400 changes over about 400 ms of the loop running: at most one update per 50 ms.
  for (int i = 0; i < 400; ++i) {
    // The line and the notice are made in one event, so each round gives the flush two kinds of
    // change at once.
    FServer.RunEvent([&] {
      FServer.Probe().Lobby().AddChatLine("line " + std::to_string(i));
      FServer.Probe().Console()->Notice({TNotice::TKind::kUsersChanged});
    });
    FServer.Pump(1ms);
  }
  int updates = 0;
  std::vector<std::string> lines;
  // Reads until 500 ms pass in silence, ten flush intervals, so the last batch is in. Each chat
  // line is cut at the first space after its number, because the lobby adds more text behind it.
  for (json::object message = Next(*page, 500ms); !message.empty(); message = Next(*page, 500ms)) {
    ++updates;
    EXPECT_EQ(Str(message["t"]), "update");
    if (message.contains("chat"))
      for (const json::value& line : message["chat"].as_array())
        lines.push_back(Str(line).substr(0, Str(line).find(' ', 5)));
  }
  // About 400 ms at one update per 50 ms gives some eight. Two is the least that shows changes are
  // not held to the end; 20 leaves room for a slow machine while staying far below 400.
  EXPECT_GE(updates, 2);
  EXPECT_LE(updates, 20);
  ASSERT_EQ(lines.size(), 400u);
  for (int i = 0; i < 400; ++i)
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], "line " + std::to_string(i));
}

TEST_F(ConsoleWire, AStalledPageIsCutOffAndTheLobbyGoesOn) {
  auto page = Attach();
  page->ShrinkReceiveBuffer();
  TTestClient a(FServer, FServer.LobbyPort());
  FServer.Register(a, "A");
  const std::string text(4000, 'x');
  bool cut = false;
  // Each round adds 40 lines of 4000 bytes, 160,000 bytes, and 400 rounds allow 64 MB before the
  // test gives up. The loop stops as soon as the console has dropped the page.
  for (int round = 0; round < 400 && !cut; ++round) {
    FServer.RunEvent([&] {
      for (int i = 0; i < 40; ++i)
        FServer.Probe().Lobby().AddChatLine(text);
    });
    FServer.Pump(5ms);
    cut = FServer.Probe().Console()->PageCount() == 0;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(page->ClosedByServer());
  FServer.RunEvent([&] { FServer.Probe().Lobby().BroadcastLine("Admin,Still"); });
  // This is the first line the client reads, so the flood of chat above was not sent to it.
  EXPECT_EQ(a.ReadLine(), "Admin,Still,</END>");
}

TEST_F(ConsoleWire, DenyReloadAlwaysTellsTheOperatorWhatItFound) {
  auto page = Attach();
  TTextCodec codec;
  // No file: the list in force (none) stays, and the operator hears there is no file.
  Command(*page, {{"t", "reloadDeny"}});
  EXPECT_EQ(Str(NextOf(*page, "message")["text"]), "アクセス制限ファイル AccessDeny.txt がありません（有効な制限 0 件）");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command goes out.
  std::ofstream("AccessDeny.txt", std::ios::binary) << "a\r\nb\r\n";
  Command(*page, {{"t", "reloadDeny"}});
  EXPECT_EQ(Str(NextOf(*page, "message")["text"]), "アクセス制限ファイルをロードしました（2 件）");
  // Saved as UTF-16: the list ends at the first NUL byte, and the operator hears where.
  std::ofstream("AccessDeny.txt", std::ios::binary) << std::string("a\r\nb\0\r\0\n\0", 9);
  Command(*page, {{"t", "reloadDeny"}});
  EXPECT_EQ(Str(NextOf(*page, "message")["text"]),
            "アクセス制限ファイルをロードしました（2 件）　2 行目の NUL バイトで一覧が終わっています（以降の行は無効です。UTF-16 で保存されていませんか）");
  std::ofstream("AccessDeny.txt", std::ios::binary) << "a\r\nb\r\n";
  Command(*page, {{"t", "reloadDeny"}});
  // The NUL remark is gone: it belongs to one load and does not carry over to the next.
  EXPECT_EQ(Str(NextOf(*page, "message")["text"]), "アクセス制限ファイルをロードしました（2 件）");
  std::filesystem::remove("AccessDeny.txt");
  // A directory of that name exists but cannot be read as a file. This differs from the missing
  // file above: the two entries already loaded stay in force.
  std::filesystem::create_directory("AccessDeny.txt");
  Command(*page, {{"t", "reloadDeny"}});
  EXPECT_EQ(Str(NextOf(*page, "message")["text"]), "アクセス制限ファイル AccessDeny.txt を読み込めません（有効な制限 2 件のまま）");
}

TEST_F(ConsoleWire, ErrorsReachThePageAlsoWhenNoneWasOpen) {
  // Reported before any page is attached, so it has to be kept until a hello can carry it.
  FServer.Form().ReportError("\x83\x47\x83\x89\x81\x5b");  // エラー
  json::object hello;
  auto page = Attach(&hello);
  ASSERT_TRUE(hello.contains("errors"));
  EXPECT_EQ(Str(hello["errors"].as_array()[0]), "エラー");
  FServer.Form().ReportError("second");
  json::object update = NextOf(*page, "update");
  EXPECT_EQ(Str(update["errors"].as_array()[0]), "second");
}

TEST_F(ConsoleWire, ChartFiguresComeFromTheSamples) {
  TTestClient a(FServer, FServer.LobbyPort());
  FServer.Register(a, "A");
  auto page = Attach();
  // Both lines and the sample fall in one event, so the sample counts exactly two lines.
  FServer.RunEvent([&] {
    FServer.Probe().Lobby().AddChatLine("one");
    FServer.Probe().Lobby().AddChatLine("two");
    FServer.Probe().Console()->Sample();
  });
  json::object update = NextOf(*page, "update");
  ASSERT_TRUE(update.contains("stats"));
  json::object sample = update["stats"].as_object()["samples"].as_array().back().as_object();
  EXPECT_EQ(Int(sample["users"]), 1);
  EXPECT_EQ(Int(sample["chat"]), 2);
  // A fixed time can be expected only because the server under test does not follow the wall
  // clock.
  EXPECT_EQ(Str(sample["time"]), "14:07");
}

}  // namespace
