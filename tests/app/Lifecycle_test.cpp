/*
 * Runs the server's start and stop inside the test process and checks what an operator would
 * notice: open ports, error texts and files in log/. Most start tests write a settings file and
 * then call FormCreate, which reads it; without that file FormCreate puts up the dialog, and the
 * ports wait for CloseSettingForm. Messages are looked for in the fixture's FErrors and in those
 * of a recording view attached with SetView. The stop tests call FormClose inside RunEvent and
 * then read the transcript, whose name comes from the fixture's settable clock.
 */
#include "app/HostileSupport.h"
#include "config/SettingForm.h"
#include "config/Texts.h"
#include "support/ServerFixture.h"
#include "lobby/Lobby.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Binary mode hands over the \r\n pairs unchanged on any platform. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is written out
// before the caller's next line. An existing file is replaced, but a missing directory is not
// created: log/ has to exist before a file is put in it.
void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(StartUp, WithoutSettingsFileWaitsForTheDialog) {
  TServerFixture server;
  server.Form().FormCreate();
  // ASSERT ends the test on failure, since the lines below go through this pointer.
  ASSERT_NE(server.Form().SettingForm(), nullptr);
  EXPECT_FALSE(server.Form().ServerSocket().Active());
  EXPECT_FALSE(server.Form().DuelServerSocket().Active());
  // The dialog shows the start-up values.
  EXPECT_EQ(server.Form().SettingForm()->FSoftVersionEdit, "0");
  EXPECT_EQ(server.Form().SettingForm()->FCharactorCountEdit, "160");
  EXPECT_TRUE(server.Form().SettingForm()->FDNSCheckBox);
  // Closing the dialog carries the start on: both ports open, yet no settings file is left behind
  // by it.
  server.RunEvent([&] { server.Form().CloseSettingForm(); });
  EXPECT_TRUE(server.Form().ServerSocket().Active());
  EXPECT_TRUE(server.Form().DuelServerSocket().Active());
  EXPECT_FALSE(std::filesystem::exists(server.Form().SettingsPath()));
}

// Every login would fail without log/: the operator hears it at start, with the fix.
TEST(StartUp, SaysWhenTheLogDirectoryIsMissing) {
  TServerFixture server;
  TRecordingView view;
  server.Probe().SetView(&view);
  WriteFile(server.Form().SettingsPath(), "SoftVersion=3\r\n");
  server.Form().FormCreate();
  ASSERT_EQ(view.FErrors.size(), 1u) << "one report, not one for the chat spool too";
  EXPECT_NE(view.FErrors[0].find("log/ is missing in " + std::filesystem::current_path().string()), std::string::npos) << view.FErrors[0];
  EXPECT_NE(view.FErrors[0].find("mkdir log"), std::string::npos);
  EXPECT_TRUE(server.Form().ServerSocket().Active()) << "the server still starts";

  TServerFixture next;
  std::filesystem::create_directory("log");
  TRecordingView quiet;
  next.Probe().SetView(&quiet);
  WriteFile(next.Form().SettingsPath(), "SoftVersion=3\r\n");
  next.Form().FormCreate();
  EXPECT_TRUE(quiet.FErrors.empty());
  // The views are declared after their servers and so are destroyed before them. Detaching keeps a
  // server from holding a pointer to a view that is gone.
  server.Probe().SetView(nullptr);
  next.Probe().SetView(nullptr);
}

// The error names the file, the line and the key: in English for the log, in Japanese
// (the conversion error's own text) for the console.
TEST(StartUp, ABadVersionOpensNoPort) {
  TServerFixture server;
  TRecordingView view;
  server.Probe().SetView(&view);
  // With log/ in place the report of a missing directory stays away, so the single entry expected
  // in the view is the conversion error.
  std::filesystem::create_directory("log");
  WriteFile(server.Form().SettingsPath(), "DNSFlag=True\r\nSoftVersion=seven\r\n");
  server.Form().FormCreate();
  EXPECT_FALSE(server.Form().ServerSocket().Active());
  EXPECT_FALSE(server.Form().DuelServerSocket().Active());
  const std::string place = server.Form().SettingsPath().string() + ":2: SoftVersion: ";
  ASSERT_EQ(server.FErrors.size(), 1u);
  EXPECT_EQ(server.FErrors[0], place + "'seven' is not a whole number");
  ASSERT_EQ(view.FErrors.size(), 1u);
  EXPECT_EQ(view.FErrors[0], place + "'seven' \x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1");
  server.Probe().SetView(nullptr);
}

// A warning does not stop the start: the first line is in force, and the console hears
// of the other in Japanese with the same place.
TEST(StartUp, AKeyGivenTwiceIsShownInTheConsoleAndTheFirstWins) {
  TServerFixture server;
  TRecordingView view;
  server.Probe().SetView(&view);
  std::filesystem::create_directory("log");
  WriteFile(server.Form().SettingsPath(), "SoftVersion=3\r\nSoftVersion=4\r\n");
  server.Form().FormCreate();
  EXPECT_TRUE(server.Form().Started());
  EXPECT_EQ(server.Probe().Settings().FSoftVersion, 3);
  ASSERT_EQ(view.FErrors.size(), 1u);
  // The arguments are the number of the line in force (1), its value (3) and the value passed over
  // (4). The ":2:" before them is the place of the repeated line.
  EXPECT_EQ(view.FErrors[0], server.Form().SettingsPath().string() + ":2: SoftVersion: " + FormatText(kSettingGivenAgain, {"1", "3", "4"}));
  server.Probe().SetView(nullptr);
}

// A file of a thousand stray lines does not flood the log or the console: a few warnings
// and a count, and the start goes on.
TEST(StartUp, ManyWarningsAreCutToAFewAndACount) {
  TServerFixture server;
  TRecordingView view;
  server.Probe().SetView(&view);
  std::filesystem::create_directory("log");
  std::string file = "SoftVersion=3\r\n";
  for (int i = 0; i < 1000; ++i)
    file += "Stray" + std::to_string(i) + "=1\r\n";
  WriteFile(server.Form().SettingsPath(), file);
  // Capturing has to begin before FormCreate, because the warnings are written to stderr while it
  // runs.
  testing::internal::CaptureStderr();
  server.Form().FormCreate();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(server.Form().Started());
  EXPECT_EQ(view.FErrors.size(), TNoticePath::kMaxSettingsWarnings);
  EXPECT_NE(log.find("lobbyd: warning: 980 more in the settings file; lobbyd --check lists them all"), std::string::npos) << log;
  server.Probe().SetView(nullptr);
}

TEST(StartUp, ALobbyPortInUseLeavesTheRelayClosed) {
  TServerFixture taken;
  taken.OpenListeners();
  // The first server keeps listening until the test ends, so the second one asks for a port that
  // is really in use.
  TServerFixture server([&](TServerOptions& options) { options.FLobbyPort = taken.LobbyPort(); });
  WriteFile(server.Form().SettingsPath(), "SoftVersion=3\r\n");
  server.Form().FormCreate();
  EXPECT_FALSE(server.Form().ServerSocket().Active());
  EXPECT_FALSE(server.Form().DuelServerSocket().Active());
  EXPECT_EQ(server.FErrors.size(), 1u);
}

TEST(StartUp, ReadsTheDaysAccessLogAndTheDenyList) {
  TServerFixture server;
  std::filesystem::create_directory("log");
  // The fixture's clock starts on 2026-12-16, which makes this the current day's file; under
  // another date the start would not count its two lines.
  WriteFile("log/access_2026_12_16.txt", "10:00:00,A,1.2.3.4,\r\n10:00:01,B,1.2.3.5,\r\n");
  WriteFile("AccessDeny.txt", "1.2.3.4\r\nBad\r\n");
  WriteFile(server.Form().SettingsPath(), "SoftVersion=3\r\nDNSFlag=False\r\n");
  server.Form().FormCreate();
  EXPECT_EQ(server.Probe().Lobby().AccessLog().size(), 2u);
  // Entries keep the file's order and lose their line ends. "Bad" stays in the list although it is
  // no address.
  EXPECT_EQ(server.Probe().Lobby().DenyEntries(), (std::vector<std::string>{"1.2.3.4", "Bad"}));
  EXPECT_EQ(server.Probe().Settings().FSoftVersion, 3);
  EXPECT_FALSE(server.Probe().Settings().FDNSFlag);
  EXPECT_TRUE(server.Form().ServerSocket().Active());
  EXPECT_TRUE(server.Form().DuelServerSocket().Active());
}

TEST(StartUp, AFailingFirstReportIsReportedWithBothListenersOpen) {
  TServerFixture server;
  // AutoServer makes the start send a status report, and port 1 on loopback is expected to refuse
  // it. The failure arrives while the server is pumped, not as an error of the start.
  WriteFile(server.Form().SettingsPath(), "SoftVersion=3\r\nAutoServer=True\r\nServerCGI=http://127.0.0.1:1/cgi\r\n");
  server.Form().FormCreate();
  EXPECT_TRUE(server.PumpUntil([&] { return !server.FErrors.empty(); }));
  EXPECT_EQ(server.FErrors, std::vector<std::string>{"Connection Failed"});
  EXPECT_TRUE(server.Form().ServerSocket().Active());
  EXPECT_TRUE(server.Form().DuelServerSocket().Active());
}

TEST(Shutdown, WritesTheTranscriptAndDropsConnectionsSilently) {
  TServerFixture server;
  std::filesystem::create_directory("log");
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort()), b(server, server.LobbyPort());
  server.Register(a, "A");
  server.Register(b, "B");
  server.Probe().Lobby().AddChatLine("A > hi \"there\"");
  server.Probe().Lobby().AddChatLine("B > \x82\xa0");
  // The clock is moved only after the chat lines were added. The file name therefore shows the
  // time of the stop (2001-03-05), while the lines keep the stamp they got when added (12/16), so
  // a mix-up of the two times would show.
  server.FClock.FTime = {2001, 3, 5, 14, 7, 9};
  bool done = false;
  server.RunEvent([&] {
    server.Form().FormClose();
    done = true;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(ReadFile("log/pelk_2001_03_05_140709.txt"),
            "A > hi \"there\" (12/16 14:07:09)\r\nB > \x82\xa0 (12/16 14:07:09)\r\n");
  EXPECT_TRUE(a.ClosedByServer());
  EXPECT_TRUE(b.ClosedByServer());
  EXPECT_EQ(server.Probe().UserList().Count(), 0);
  // The relay stays open until the program exits.
  EXPECT_TRUE(server.Form().DuelServerSocket().Active());
}

// A transcript there already under the stop's name (one a start recovered in the same
// second, say) is never written over: the stop takes the next second.
TEST(Shutdown, NeverWritesOverATranscript) {
  TServerFixture server;
  std::filesystem::create_directory("log");
  server.OpenListeners();
  WriteFile("log/pelk_2001_03_05_140709.txt", "recovered\r\n");
  // With the names for seconds 09 and 10 both taken, the search has to step twice before it finds
  // 11 free.
  WriteFile("log/pelk_2001_03_05_140710.txt", "another\r\n");
  server.Probe().Lobby().AddChatLine("A > hi");
  server.FClock.FTime = {2001, 3, 5, 14, 7, 9};
  server.RunEvent([&] { server.Form().FormClose(); });
  EXPECT_EQ(ReadFile("log/pelk_2001_03_05_140709.txt"), "recovered\r\n");
  EXPECT_EQ(ReadFile("log/pelk_2001_03_05_140710.txt"), "another\r\n");
  EXPECT_EQ(ReadFile("log/pelk_2001_03_05_140711.txt"), "A > hi (12/16 14:07:09)\r\n");
}

TEST(Shutdown, WithoutLogDirectoryReportsAndTriesAgain) {
  TServerFixture server;
  server.OpenListeners();
  TTestClient a(server, server.LobbyPort());
  server.Register(a, "A");
  // Stays false when FormClose leaves by an exception, since the assignment after the call is then
  // skipped. The error itself ends up in the fixture's FErrors.
  bool done = false;
  server.RunEvent([&] {
    server.Form().FormClose();
    done = true;
  });
  EXPECT_FALSE(done);
  ASSERT_EQ(server.FErrors.size(), 1u);
  // A hex escape in C++ takes in every hex digit that follows it, so the space before "log/" also
  // ends the escape before it. Keep that in mind when editing these bytes.
  EXPECT_EQ(server.FErrors[0], "\x83\x74\x83\x40\x83\x43\x83\x8b log/pelk_2026_12_16_140709.txt \x82\xf0\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1");
  // The failed stop has already closed the lobby and emptied the user list; only the transcript is
  // outstanding. The second FormClose must cope with that state.
  EXPECT_FALSE(server.Form().ServerSocket().Active());
  EXPECT_EQ(server.Probe().UserList().Count(), 0);
  // Ticks after a failed close find an empty registry and send nothing.
  server.RunEvent([&] { server.Form().StatusTimerTimer(); });
  std::filesystem::create_directory("log");
  server.RunEvent([&] {
    server.Form().FormClose();
    done = true;
  });
  EXPECT_TRUE(done);
  // Still the one error from the first attempt: neither the timer tick nor the second stop added
  // another.
  EXPECT_EQ(server.FErrors.size(), 1u);
  // Nobody chatted, so the transcript has no lines.
  EXPECT_EQ(ReadFile("log/pelk_2026_12_16_140709.txt"), "");
}

}  // namespace
