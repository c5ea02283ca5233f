// lobbyd --check on the real binary: what a start in the directory would meet, and
// nothing written.
#include "ProcessSupport.h"

namespace process {
namespace {

// One directory to check and the report expected for it. A "$" in FLines stands for the working
// directory, whose path is known only once the process object exists.
struct TCheckRow {
  /// The settings file beside the program; none when null.
  const char* FSettings;
  /// What stands in the working directory besides: files by name (a name ending in "/"
  /// is made a directory), and whether log/ is there.
  std::vector<std::pair<std::string, std::string>> FFiles;
  bool FLogDirectory;
  // 0 when there are at most warnings, 78 as soon as there is one error.
  int FStatus;
  /// Lines the report must hold, in this order.
  std::vector<std::string> FLines;
  const char* FWhy;
};

TEST(LobbydCheck, ReportsEveryProblemAndWritesNothing) {
  const TCheckRow rows[] = {
      {"SoftVersion=3\r\n", {}, true, 0, {"lobbyd --check: $/lobbyd.ini: no errors, no warnings"}, "a sound directory"},
      {"SoftVersion=3\r\nMessageRate=\r\nMessageRate=5\r\nMesageRate=5\r\n",
       {},
       true,
       0,
       {"$/lobbyd.ini:3: warning: MessageRate: given again: line 2 comes first and wins, so its value '' is in force and this line's '5' is not",
        "$/lobbyd.ini:4: warning: MesageRate: no such key; the line is ignored", "lobbyd --check: $/lobbyd.ini: no errors, 2 warnings"},
       "warnings alone pass"},
      {"SoftVersion=abc\r\nMessageRate=fast\r\nMetricsAddress=localhost:5725\r\nOperatorName=\x8a\xc7 \x97\x9d\r\n",
       {},
       true,
       78,
       {"$/lobbyd.ini:1: error: SoftVersion: 'abc' is not a whole number",
        "$/lobbyd.ini:2: error: MessageRate: 'fast' is not a whole number from 1 to 100000",
        "$/lobbyd.ini:3: error: MetricsAddress: 'localhost:5725' is not an IP address and port: the host must be an IP address",
        "$/lobbyd.ini:4: error: OperatorName: '\xe7\xae\xa1 \xe7\x90\x86' cannot be used", "lobbyd --check: $/lobbyd.ini: 4 errors, no warnings"},
       "each bad value with its line and key, Shift-JIS shown as UTF-8"},
      {nullptr, {}, true, 78, {"$/lobbyd.ini: error: cannot be opened: a start would wait for the settings dialog in the console"}, "no settings file"},
      {"SoftVersion=3\r\n", {}, false, 78, {"log/: error: the directory log/ is missing in $: every login fails"}, "no log/"},
      {"SoftVersion=3\r\n",
       {{"AccessDeny.txt/", ""}, {"AccessDenyNotes.txt", "2c31302c\t-\t-\nnot a note\n2c31312c\t1700000000\t7370616d\n"}},
       true,
       78,
       {"AccessDeny.txt: error: cannot be read", "AccessDenyNotes.txt:2: warning: not a ban note", "1 error, 1 warning"},
       "a deny list that cannot be read, and a line of the ban notes the server passes over"},
  };
  for (const TCheckRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    TLobbyProcess lobbyd;
    const std::string dir = lobbyd.Dir().string();
    if (row.FSettings)
      lobbyd.WriteSettings(row.FSettings);
    // A directory named AccessDeny.txt stands where a file is expected, which makes reading it
    // fail without relying on file permissions.
    for (const auto& [name, text] : row.FFiles) {
      if (name.ends_with('/'))
        fs::create_directory(lobbyd.Dir() / name);
      else
        WriteFile(lobbyd.Dir() / name, text);
    }
    if (!row.FLogDirectory)
      fs::remove(lobbyd.Dir() / "log");
    // Taken after the row's files are in place, so a difference at the end can only come from the
    // run.
    const auto before = Snapshot(lobbyd.Dir());
    const TFinishedRun run = lobbyd.RunToExit({"--check"});
    EXPECT_EQ(run.FStatus, row.FStatus) << run.FOut;
    // Each search starts behind the previous match, which is what enforces the order. A line not
    // found leaves the position alone, so the lines after it are still checked.
    std::size_t from = 0;
    for (std::string line : row.FLines) {
      // The search resumes behind the inserted path, so a "$" within the path itself is not
      // replaced again. With /tmp/x as the directory, "$/lobbyd.ini:1" becomes
      // "/tmp/x/lobbyd.ini:1".
      for (std::size_t at = line.find('$'); at != std::string::npos; at = line.find('$', at + dir.size()))
        line.replace(at, 1, dir);
      const std::size_t at = run.FOut.find(line, from);
      EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << run.FOut;
      if (at != std::string::npos)
        from = at + line.size();
    }
    // Problems found are part of the report on standard output, even when the status is 78.
    EXPECT_EQ(run.FErr, "");
    EXPECT_EQ(Snapshot(lobbyd.Dir()), before) << "nothing written, no lock or token made";
  }
}

// --settings names the file as for a run.
TEST(LobbydCheck, ChecksTheFileNamed) {
  // No lobbyd.ini is written here, so a run that ignored the option would report that file as one
  // it cannot open. The relative name is looked up in the working directory and reported as given.
  TLobbyProcess lobbyd;
  WriteFile(lobbyd.Dir() / "other.ini", "SoftVersion=\r\n");
  const TFinishedRun run = lobbyd.RunToExit({"--check", "--settings", "other.ini"});
  EXPECT_EQ(run.FStatus, 78);
  EXPECT_NE(run.FOut.find("other.ini:1: error: SoftVersion: '' is not a whole number"), std::string::npos) << run.FOut;
}

}  // namespace
}  // namespace process
