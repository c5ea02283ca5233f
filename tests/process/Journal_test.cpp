// Standard error as the journal: each line carries its syslog priority, and only there.
#include "ProcessSupport.h"

namespace process {
namespace {

// Splits at LF and drops it; a CR before it would stay on the line. Empty text gives no lines, and
// a last line with no LF still counts as one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// The text must stand at the very start of a line, so a search for "lobbyd: stopping" does not
// find "<6>lobbyd: stopping". That is how a missing or unwanted priority fails the test.
bool HasLine(const std::vector<std::string>& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// One run that logs at each level: start and listening (information), a reload whose
// limit is bad (an error, then information), a stop whose transcript cannot be written
// (a warning), and a second stop that gives up (an error).
TEST_F(LobbydProcess, JournalPrefixesOnlyWhenStderrIsTheJournal) {
  struct TRow {
    bool FJournalStderr;
    std::vector<std::pair<std::string, std::string>> FEnvironment;
    std::string FPrefix[3];  // information, warning, error
    const char* FWhy;
  };
  const TRow rows[] = {
      {true, {}, {"<6>", "<4>", "<3>"}, "JOURNAL_STREAM names standard error"},
      {false, {{"JOURNAL_STREAM", "1:2"}}, {"", "", ""}, "JOURNAL_STREAM names another stream: standard error was redirected"},
      {false, {}, {"", "", ""}, "no journal"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    const std::string& info = row.FPrefix[0];
    const std::string& warning = row.FPrefix[1];
    const std::string& error = row.FPrefix[2];
    TLobbyProcess lobbyd;
    lobbyd.WriteSettings("SoftVersion=3\r\n");
    TLaunch launch;
    launch.FJournalStderr = row.FJournalStderr;
    launch.FEnvironment = row.FEnvironment;
    lobbyd.Start(launch);
    // SIGHUP ends a process that has no handler for it yet, so the signal below waits until the
    // server has said that it listens.
    ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", info + "lobbyd: relay listening on port 5724")) << lobbyd.Output("stderr.txt");
    // The bad limit stands on the second line of the file, which is where the ":2:" in the error
    // expected below comes from.
    lobbyd.WriteSettings("SoftVersion=3\r\nLoginRate=many\r\n");
    lobbyd.Signal(SIGHUP);
    ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", info + "lobbyd: reloaded the deny list")) << lobbyd.Output("stderr.txt");
    // With its directory gone the transcript cannot be written. This must come before SIGTERM, or
    // the first stop would have nothing to warn of.
    fs::remove_all(lobbyd.Dir() / "log");
    lobbyd.Signal(SIGTERM);
    ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", warning + "lobbyd: the chat transcript was not written;")) << lobbyd.Output("stderr.txt");
    EXPECT_EQ(lobbyd.Stop(), 1);

    // Read after Stop(), so that the lines logged on the way out are there too.
    const std::vector<std::string> lines = Lines(lobbyd.Output("stderr.txt"));
    EXPECT_TRUE(HasLine(lines, info + "lobbyd " LOBBYD_VERSION " starting; settings file "));
    EXPECT_TRUE(HasLine(lines, info + "lobbyd: operator console at "));
    EXPECT_TRUE(HasLine(lines, info + "lobbyd: lobby listening on port 5722"));
    EXPECT_TRUE(HasLine(lines, error + "lobbyd: error: " + (lobbyd.Dir() / "lobbyd.ini").string() + ":2: LoginRate: 'many' is not a whole number"));
    EXPECT_TRUE(HasLine(lines, info + "lobbyd: stopping"));
    EXPECT_TRUE(HasLine(lines, error + "lobbyd: error: "));
    EXPECT_TRUE(HasLine(lines, error + "lobbyd: the chat transcript was not written again; exiting without it"));
    // Checks the lines not named above as well: one without its priority under the journal, or
    // with one elsewhere, fails here.
    for (const std::string& line : lines) {
      if (row.FJournalStderr)
        EXPECT_TRUE(line.starts_with("<3>") || line.starts_with("<4>") || line.starts_with("<6>")) << line;
      else
        EXPECT_TRUE(line.starts_with("lobbyd")) << "exactly as without a journal: " << line;
    }
    EXPECT_EQ(lobbyd.Output("stdout.txt"), "") << "standard output is not the log";
  }
}

}  // namespace
}  // namespace process
