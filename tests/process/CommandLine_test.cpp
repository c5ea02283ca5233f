// The program's arguments, on the real binary.
#include "ProcessSupport.h"

namespace process {
namespace {

// Runs that end at once touch no port, so they need no free one.
TEST(LobbydArguments, VersionHelpAndUsageErrors) {
  // FOut must match the whole of standard output, while FErrStart is only the beginning of
  // standard error. An empty FErrStart demands that nothing is written there.
  struct TRow {
    std::vector<std::string> FArguments;
    int FStatus;
    std::string FOut;
    std::string FErrStart;
    const char* FWhy;
  };
  // LOBBYD_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time.
  const TRow rows[] = {
      {{"--version"}, 0, "lobbyd " LOBBYD_VERSION "\n", "", "the project's version on standard output"},
      {{"--bogus"}, 2, "", "lobbyd: unknown option '--bogus'", "an unknown option"},
      {{"--settings"}, 2, "", "lobbyd: --settings needs a FILE", "a missing FILE"},
      {{"extra"}, 2, "", "lobbyd: unexpected argument 'extra'", "a stray argument"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    TLobbyProcess lobbyd;
    const TFinishedRun run = lobbyd.RunToExit(row.FArguments);
    EXPECT_EQ(run.FStatus, row.FStatus);
    EXPECT_EQ(run.FOut, row.FOut);
    if (row.FErrStart.empty()) {
      EXPECT_EQ(run.FErr, "");
    } else {
      EXPECT_TRUE(run.FErr.starts_with(row.FErrStart)) << run.FErr;
      EXPECT_NE(run.FErr.find("usage: lobbyd"), std::string::npos) << run.FErr;
      // Exactly one newline means that the complaint and the usage hint share a line.
      EXPECT_EQ(std::count(run.FErr.begin(), run.FErr.end(), '\n'), 1) << "one line: " << run.FErr;
    }
    EXPECT_FALSE(fs::exists(lobbyd.Dir() / "console.token")) << "it never started";
  }
  // Help is kept out of the table because only the start of its text and the mention of --version
  // are fixed, not the whole output.
  for (const std::string option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    TLobbyProcess lobbyd;
    const TFinishedRun help = lobbyd.RunToExit({option});
    EXPECT_EQ(help.FStatus, 0);
    EXPECT_TRUE(help.FOut.starts_with("usage: lobbyd [--check] [--settings FILE]")) << help.FOut;
    EXPECT_NE(help.FOut.find("--version"), std::string::npos);
    EXPECT_EQ(help.FErr, "");
  }
}

// The named file is the one read at start: with none beside the program, a server that
// ignored it would open the first-start dialog and not listen.
TEST_F(LobbydProcess, SettingsFileNamedIsReadAtStart) {
  TLobbyProcess lobbyd;
  const fs::path settings = lobbyd.Dir() / "elsewhere" / "server.ini";
  // Only the directory beside the file is missing so far, and it has to exist before the file can
  // be written.
  fs::create_directories(settings.parent_path());
  WriteFile(settings, "SoftVersion=3\r\nDNSFlag=False\r\n");
  TLaunch launch;
  launch.FArguments = {"--settings", settings.string()};
  lobbyd.Start(launch);
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724")) << lobbyd.Output("stderr.txt");
  EXPECT_TRUE(lobbyd.Output("stderr.txt").find("settings file " + settings.string()) != std::string::npos);
  TLineClient client(5722);
  client.SendMessage("Carol,NewUser, ,WaitOK,0");
  EXPECT_EQ(client.ReadLine(), "Admin,AllStatus,1,Carol,127.0.0.1, ,WaitOK,</END>");
  // The 3 is SoftVersion from the named file, which shows that its values are used and not merely
  // that its path was logged.
  EXPECT_EQ(client.ReadLineStartingWith("Admin,ServerVersion,"), "Admin,ServerVersion,2,3,</END>") << "the file's version is in force";
  EXPECT_EQ(lobbyd.Stop(), 0);
  EXPECT_FALSE(fs::exists(lobbyd.Dir() / "lobbyd.ini"));
}

// With no file yet, the first-start dialog closed with OK in the console writes the
// named file, and the server then listens.
TEST_F(LobbydProcess, SettingsDialogWritesTheNamedFile) {
  TLobbyProcess lobbyd;
  const fs::path settings = lobbyd.Dir() / "etc" / "server.ini";
  // The directory is made but the file is not: its absence is what brings up the dialog.
  fs::create_directories(settings.parent_path());
  TLaunch launch;
  launch.FArguments = {"--settings", settings.string()};
  lobbyd.Start(launch);
  // The console already answers at this point, while the relay port opens only after the dialog is
  // closed.
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "waiting for the settings dialog")) << lobbyd.Output("stderr.txt");
  TConsolePage page(lobbyd.Dir());
  boost::json::object hello = page.NextOf("hello");
  // Stops the test if the greeting carries no open dialog, as the as_object call below would
  // throw.
  ASSERT_TRUE(hello["dialog"].is_object()) << boost::json::serialize(hello);
  // A copy of all the fields as the server sent them; one is changed and the whole set goes back,
  // so the others keep their offered values.
  boost::json::object fields = hello["dialog"].as_object()["fields"].as_object();
  fields["SoftVersionEdit"] = "9";
  page.Send({{"t", "dialog.ok"}, {"fields", fields}});
  // The server's own word that the dialog is closed, read before waiting for the relay.
  EXPECT_EQ(page.NextOf("dialog")["open"], false);
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724")) << lobbyd.Output("stderr.txt");
  // The 9 typed into SoftVersionEdit must arrive in the file as SoftVersion, on a line ending in
  // CR LF.
  EXPECT_NE(ReadFile(settings).find("SoftVersion=9\r\n"), std::string::npos) << ReadFile(settings);
  EXPECT_FALSE(fs::exists(lobbyd.Dir() / "lobbyd.ini")) << "nothing beside the program";
  EXPECT_EQ(lobbyd.Stop(), 0);
}

}  // namespace
}  // namespace process
