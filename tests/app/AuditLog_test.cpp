// The audit trail: one JSON line an action, in the day's file (private to the server's
// group) and in memory for the API, a new list each day.
#include "app/AuditLog.h"
#include "support/ServerFixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct TAuditFixture {
  TTempDir FDir;
  TLocalTime FToday{2026, 12, 16, 14, 7, 9};
  std::int64_t FNow = 1'797'000'000;
  std::vector<std::string> FLogged;
  std::vector<std::string> FErrors;
  TAuditLog FLog{[this] { return FToday; }, [this] { return FNow; }, [this](const std::string& line) { FLogged.push_back(line); },
                 [this](const std::string& error) { FErrors.push_back(error); }};
  TAuditFixture() { std::filesystem::create_directory("log"); }
};

TEST(AuditLog, EachActionIsOneJsonLineInTheDaysFileTheLogAndTheList) {
  TAuditFixture audit;
  // 太郎 in Shift-JIS, and a byte that is no character.
  audit.FLog.Add({{"console", "127.0.0.1"}, "kick", "\x91\xbe\x98\x59", "spam \"now\"", "forced off"});
  audit.FLog.Add({{"console", "127.0.0.1"}, "ban", ",10.0.0.1,", "\x81", "added"});
  const std::string first = R"({"time":1797000000,"who":"console","address":"127.0.0.1","action":"kick","target":"太郎",)"
                            R"("reason":"spam \"now\"","result":"forced off"})";
  ASSERT_EQ(audit.FLog.Today().size(), 2u);
  EXPECT_EQ(audit.FLog.Today()[0], first);
  EXPECT_NE(audit.FLog.Today()[1].find("\"reason\":\"\xef\xbf\xbd\""), std::string::npos) << audit.FLog.Today()[1];
  EXPECT_EQ(audit.FLogged, (std::vector<std::string>(audit.FLog.Today().begin(), audit.FLog.Today().end()))) << "the server's log";
  const std::string path = "log/operator_2026_12_16.txt";
  EXPECT_EQ(Read(path), audit.FLog.Today()[0] + "\n" + audit.FLog.Today()[1] + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "it names addresses: not for everyone";

  // A restart the same day takes the day's lines up again; the next day starts anew.
  TAuditLog again([&] { return audit.FToday; }, [&] { return audit.FNow; }, {}, {});
  again.Load();
  EXPECT_EQ(again.Today(), audit.FLog.Today());
  audit.FToday = {2026, 12, 17, 0, 0, 1};
  audit.FLog.Add({{"signal", ""}, "reload", "AccessDeny.txt", "", "3 entries"});
  EXPECT_EQ(audit.FLog.Today().size(), 1u);
  EXPECT_NE(Read("log/operator_2026_12_17.txt").find("\"who\":\"signal\""), std::string::npos);
  EXPECT_TRUE(audit.FErrors.empty());

  // A file that cannot be written: the line still goes to the log and the list, and the
  // operator hears why (without log/ at all the start has said so already).
  std::filesystem::create_directory("log/operator_2026_12_17.txt.tmp");
  std::filesystem::remove("log/operator_2026_12_17.txt");
  std::filesystem::rename("log/operator_2026_12_17.txt.tmp", "log/operator_2026_12_17.txt");
  audit.FLog.Add({{"console", "127.0.0.1"}, "announce", "", "hello", "sent"});
  EXPECT_EQ(audit.FLog.Today().size(), 2u);
  EXPECT_EQ(audit.FErrors.size(), 1u);
  std::filesystem::remove_all("log");
  audit.FLog.Add({{"console", "127.0.0.1"}, "announce", "", "hello", "sent"});
  EXPECT_EQ(audit.FLog.Today().size(), 3u);
  EXPECT_EQ(audit.FErrors.size(), 1u);
}

TEST(AuditLog, TheListKeepsTheNewestLinesAndCutsLongTexts) {
  TAuditFixture audit;
  for (std::size_t i = 0; i <= TAuditLog::kMaxKeptLines; ++i)
    audit.FLog.Add({{"console", "127.0.0.1"}, "ban", "entry" + std::to_string(i), std::string(5000, 'r'), "added"});
  ASSERT_EQ(audit.FLog.Today().size(), TAuditLog::kMaxKeptLines);
  EXPECT_NE(audit.FLog.Today().front().find("\"entry1\""), std::string::npos) << "the oldest went";
  EXPECT_LT(audit.FLog.Today().back().size(), 1200u) << "a reason from a request is cut";
}

}  // namespace
