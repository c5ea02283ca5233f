/*
 * Checks the deletion of old log files from the single name up to the running server. LogFileDay
 * turns a file name into a day number, or into nothing when the name is not exactly one the server
 * writes. DeleteOldLogFiles compares such days with the given day and the number of days to keep,
 * and returns the deleted names and any errors in a TLogSweep. The last test drives the same sweep
 * through FormCreate and the fixture's clock, and counts the log lines it produces.
 */
#include "app/LogRetention.h"
#include "support/ServerFixture.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Gives the same day numbers as LogFileDay, so the expected and the parsed day can be compared
// directly.
std::int32_t Day(int year, int month, int day) { return TLocalTime{year, month, day}.DayNumber(); }

// Each file is written during the test whatever date its name bears, so the tests show that the
// name decides and not the file's own time.
void Touch(const fs::path& path) { std::ofstream(path, std::ios::binary) << "10:00:00,A,1.2.3.4,\r\n"; }

TEST(LogRetention, OnlyTheNamesTheServerWritesAreDated) {
  struct TRow {
    std::string_view FName;
    // Empty means the name has no date for the sweep, which then has to leave the file alone
    // however old it looks.
    std::optional<std::int32_t> FDay;
    const char* FWhy;
  };
  const TRow rows[] = {
      {"access_2026_12_16.txt", Day(2026, 12, 16), "an access file"},
      {"pelk_2026_12_16_235959.txt", Day(2026, 12, 16), "a transcript, dated by its day"},
      {"operator_2026_12_16.txt", Day(2026, 12, 16), "the day's audit trail"},
      {"operator_2026_12_16_120000.txt", std::nullopt, "an audit trail with a transcript's time"},
      {"access_2024_02_29.txt", Day(2024, 2, 29), "a leap day"},
      {"access_2023_02_29.txt", std::nullopt, "no such day"},
      {"access_2026_13_01.txt", std::nullopt, "no such month"},
      {"pelk_2026_12_16_246000.txt", std::nullopt, "no such hour"},
      {"access_2026_12_16.txt.bak", std::nullopt, "a copy the operator made"},
      {"access_2026_12_16.TXT", std::nullopt, "another extension"},
      {"old_access_2026_12_16.txt", std::nullopt, "a prefix of someone else's"},
      {"access_2026-12-16.txt", std::nullopt, "other separators"},
      {"access_2026_12_6.txt", std::nullopt, "a day without its leading zero"},
      {"access_+026_12_16.txt", std::nullopt, "a sign where a digit belongs"},
      {"pelk_2026_12_16.txt", std::nullopt, "a transcript without its time"},
      {"pelk_2026_12_16_1200.txt", std::nullopt, "a short time"},
      {"access_2026_12_16_120000.txt", std::nullopt, "an access file with a transcript's time"},
      {"AccessDeny.txt", std::nullopt, "the deny list, should it ever be put here"},
      {"", std::nullopt, "empty"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(LogFileDay(row.FName), row.FDay);
  }
}

// Files of chosen dates in a throwaway log/; "today" is 2026-12-16 and 90 days are kept,
// so 2026-09-17 is the oldest day that stays.
TEST(LogRetention, DeletesOnlyOurFilesPastTheDays) {
  TTempDir dir;
  fs::create_directories("log/sub");
  // From 2026-09-17 to 2026-12-16 is 90 days and from 2026-09-16 it is 91, so the limit falls
  // between these two days. The transcripts at 23:59:59 and 00:00:00 sit on either side of it and
  // show that the time of day does not count.
  const std::vector<std::string> deleted = {"access_2026_09_16.txt", "pelk_2026_09_16_235959.txt", "access_2019_01_01.txt",
                                            "operator_2026_09_16.txt"};
  const std::vector<std::string> kept = {"access_2026_09_17.txt", "pelk_2026_09_17_000000.txt", "access_2026_12_16.txt", "operator_2026_09_17.txt",
                                         "access_2027_01_01.txt",  // a clock set back keeps "future" files
                                         "access_2019_01_01.txt.gz", "notes.txt", "pelk_2019_01_01.txt"};
  for (const auto& names : {deleted, kept})
    for (const std::string& name : names)
      Touch(fs::path("log") / name);
  // A directory and a link named like old logs, and the file the link points to.
  fs::create_directory("log/access_2019_01_02.txt");
  Touch("outside.txt");
  // A relative link target would be resolved from log/, where the link lies, and miss the file;
  // hence the absolute path.
  fs::create_symlink(fs::absolute("outside.txt"), "log/pelk_2019_01_01_120000.txt");
  Touch("log/sub/access_2019_01_01.txt");

  const TLogSweep sweep = DeleteOldLogFiles("log", Day(2026, 12, 16), 90);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(sweep.FErrors.empty()) << sweep.FErrors.front();
  std::vector<std::string> gone = sweep.FDeleted;
  // A directory is read in no fixed order, so both lists are sorted before they are compared.
  std::sort(gone.begin(), gone.end());
  std::vector<std::string> expected = deleted;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(gone, expected);
  for (const std::string& name : deleted)
    EXPECT_FALSE(fs::exists(fs::path("log") / name)) << name;
  for (const std::string& name : kept)
    EXPECT_TRUE(fs::exists(fs::path("log") / name)) << name;
  EXPECT_TRUE(fs::is_directory("log/access_2019_01_02.txt"));
  // is_symlink looks at the link itself, whereas exists follows it. The target therefore gets its
  // own check on the next line.
  EXPECT_TRUE(fs::is_symlink("log/pelk_2019_01_01_120000.txt"));
  EXPECT_TRUE(fs::exists("outside.txt"));
  EXPECT_TRUE(fs::exists("log/sub/access_2019_01_01.txt")) << "only log/ itself is swept";
}

TEST(LogRetention, ANewDayKeepsYesterdayWithOneDayAndAMissingDirectoryIsNoError) {
  TTempDir dir;
  EXPECT_TRUE(DeleteOldLogFiles("log", Day(2026, 12, 16), 1).FErrors.empty()) << "the server never creates log/";
  fs::create_directory("log");
  Touch("log/access_2026_12_15.txt");
  Touch("log/access_2026_12_14.txt");
  // With one day kept on the 16th, the 15th is one day old and stays; the 14th is two days old and
  // goes.
  EXPECT_EQ(DeleteOldLogFiles("log", Day(2026, 12, 16), 1).FDeleted, std::vector<std::string>{"access_2026_12_14.txt"});
  EXPECT_TRUE(fs::exists("log/access_2026_12_15.txt"));
}

// The server sweeps at start, then at the first check of each new day by its clock, and
// with the default of 0 deletes nothing.
TEST(LogRetention, TheServerSweepsAtStartAndOnEachNewDay) {
  // A check every 10 ms lets the 50 ms pumps below span several checks.
  TServerFixture server([](TServerOptions& options) { options.FLogSweepCheckInterval = std::chrono::milliseconds(10); });
  std::vector<std::string> log;
  // Has to be set before FormCreate, whose own sweep already logs a line.
  server.Form().OnLogInfo = [&](const std::string& text) { log.push_back(text); };
  fs::create_directory("log");
  Touch("log/access_2026_09_01.txt");
  Touch("log/access_2026_09_17.txt");
  Touch("log/pelk_2026_09_17_120000.txt");
  std::ofstream(server.Form().SettingsPath(), std::ios::binary) << "SoftVersion=3\r\nLogRetentionDays=90\r\n";
  server.Form().FormCreate();
  ASSERT_TRUE(server.Form().ServerSocket().Active());
  EXPECT_FALSE(fs::exists("log/access_2026_09_01.txt"));
  EXPECT_TRUE(fs::exists("log/access_2026_09_17.txt"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "lobbyd: deleted 1 access files, audit trails and chat transcripts in log/ older than 90 days (LogRetentionDays)");

  server.Pump(std::chrono::milliseconds(50));
  EXPECT_EQ(log.size(), 1u) << "the same day sweeps once";
  // On the 17th the two files of 2026-09-17 become 91 days old. One sweep takes both and logs one
  // line, which brings the total to 2.
  server.FClock.FTime = {2026, 12, 17, 0, 0, 1};
  EXPECT_TRUE(server.PumpUntil([] { return !fs::exists("log/access_2026_09_17.txt"); }));
  EXPECT_FALSE(fs::exists("log/pelk_2026_09_17_120000.txt"));
  EXPECT_EQ(log.size(), 2u);

  // Back to the default, as a reload would put it: the next day deletes nothing.
  server.Probe().Settings().FLimits.FLogRetentionDays = 0;
  // At 90 days this file would be long overdue, so its survival shows that the changed setting is
  // in force at the next sweep.
  Touch("log/access_2020_01_01.txt");
  server.FClock.FTime = {2026, 12, 18, 0, 0, 1};
  server.Pump(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists("log/access_2020_01_01.txt"));
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
