// The chat spool: every line on disk as it is added, bounded like the history, and
// written out as a transcript by the start after a run that did not stop cleanly.
#include "chatlog/ChatHistory.h"
#include "chatlog/ChatSpool.h"
#include "chatlog/Transcript.h"
#include "lobby/LoginSupport.h"
#include "net/EventLoop.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::string kSpool(TChatSpool::kPath);
/// The moment of the start that recovers a spool.
const TLocalTime kNow{2027, 3, 25, 9, 30, 0};

/// A working directory with log/, a loop and a history whose lines go to the spool.
struct TSpoolFixture {
  TTempDir FDir;
  boost::asio::io_context FIo;
  TEventLoop FLoop{FIo};
  TChatHistory FHistory;
  std::vector<std::string> FErrors;
  TChatSpool FSpool{FLoop, FHistory, kSpool, [this](const std::string& text) { FErrors.push_back(text); }};

  explicit TSpoolFixture(std::size_t capacityBytes = TChatHistory::kDefaultCapacityBytes, bool withLog = true)
      : FHistory(capacityBytes) {
    if (withLog)
      fs::create_directory("log");
  }
  /// As the loop would: a compaction that a line started ends before the next line.
  void Add(const std::string& line) {
    AddOnly(line);
    FSpool.WaitForDisk();
  }
  void AddOnly(const std::string& line) {
    FHistory.Append(line);
    FSpool.Append(line);
  }
};

/// Sets the file's modification time to the local moment given.
void SetWriteTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&parts), 0}, {std::mktime(&parts), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ChatSpool, HoldsEveryLineAsItIsAddedUntilACleanStopRemovesIt) {
  TSpoolFixture fixture;
  fixture.FSpool.Open();
  fixture.Add("A > hello (12/16 14:07:09)");
  fixture.Add("B > \x82\xa0 (12/16 14:07:10)");
  EXPECT_EQ(ReadWholeFile(kSpool), "A > hello (12/16 14:07:09)\r\nB > \x82\xa0 (12/16 14:07:10)\r\n");
  fixture.FSpool.Remove();
  EXPECT_FALSE(fs::exists(kSpool));
  EXPECT_TRUE(fixture.FErrors.empty());
}

TEST(ChatSpool, StaysWithinTwiceTheHistoryAndHoldsWhatTheHistoryHolds) {
  TSpoolFixture fixture(8192);
  fixture.FSpool.Open();
  for (int i = 0; i < 2000; ++i)
    fixture.Add("U" + std::to_string(i) + " > " + std::string(100, 'x'));
  EXPECT_LE(fs::file_size(kSpool), 2 * 8192 + 200u);
  const auto recovered = TChatSpool::Recover(kSpool, 8192, kNow);
  ASSERT_TRUE(recovered.has_value());
  std::string expected;
  for (const std::string& line : fixture.FHistory.Lines())
    expected.append(line).append("\r\n");
  EXPECT_EQ(ReadWholeFile(recovered->FTranscript), expected) << "the newest lines, as the history keeps them";
}

// A compaction's new file replaces the spool only once the disk thread has synced it;
// the lines that come meanwhile go to both, so a crash at any moment finds them all.
TEST(ChatSpool, NoLineIsLostWhileACompactionWaitsForTheDisk) {
  TSpoolFixture fixture(8192);
  fixture.FSpool.Open();
  const std::string fresh = kSpool + ".new";
  int i = 0;
  while (!fs::exists(fresh) && i < 1000)
    fixture.AddOnly("U" + std::to_string(i++) + " > " + std::string(100, 'x'));
  ASSERT_TRUE(fs::exists(fresh)) << "a compaction is under way";
  for (int more = 0; more < 5; ++more)
    fixture.AddOnly("U" + std::to_string(i++) + " > " + std::string(100, 'y'));
  const std::string last = "U" + std::to_string(i - 1) + " > " + std::string(100, 'y') + "\r\n";
  EXPECT_TRUE(ReadWholeFile(kSpool).ends_with(last)) << "the spool a crash would find now";
  EXPECT_TRUE(ReadWholeFile(fresh).ends_with(last));

  fixture.FSpool.WaitForDisk();
  EXPECT_FALSE(fs::exists(fresh));
  fixture.Add("after");
  EXPECT_TRUE(ReadWholeFile(kSpool).ends_with("after\r\n")) << "it goes on in the new file";
  std::string expected;
  for (const std::string& line : fixture.FHistory.Lines())
    expected.append(line).append("\r\n");
  const auto recovered = TChatSpool::Recover(kSpool, 8192, kNow);
  ASSERT_TRUE(recovered.has_value());
  EXPECT_TRUE(ReadWholeFile(recovered->FTranscript) == expected) << "what the history holds, nothing lost";
  EXPECT_TRUE(fixture.FErrors.empty());
}

TEST(ChatSpool, WithoutTheLogDirectoryItReportsAndCatchesUpOnceItExists) {
  TSpoolFixture fixture(TChatHistory::kDefaultCapacityBytes, false);
  fixture.FSpool.Open();
  fixture.Add("A > lost? (12/16 14:07:09)");
  EXPECT_EQ(fixture.FErrors.size(), 2u) << "each failure is told";
  fs::create_directory("log");
  fixture.Add("A > now (12/16 14:07:10)");
  EXPECT_EQ(ReadWholeFile(kSpool), "A > lost? (12/16 14:07:09)\r\nA > now (12/16 14:07:10)\r\n");
}

// The transcript is dated by the start that recovers it (the retention of old logs counts
// from when the operator could first read it); the log line tells the spool's last write.
TEST(ChatSpool, ALeftSpoolBecomesATranscriptOfItsRecoveryAndNeverOverwritesOne) {
  TTempDir dir;
  fs::create_directory("log");
  EXPECT_FALSE(TChatSpool::Recover(kSpool, 1024, kNow).has_value()) << "no spool, nothing to do";

  const struct {
    std::string FContent;
    std::string FTranscript;
    const char* FWhy;
  } rows[] = {
      {"A > one (12/16 14:07:09)\r\nB > two (12/16 14:07:09)\r\n", "A > one (12/16 14:07:09)\r\nB > two (12/16 14:07:09)\r\n", "whole lines"},
      {"A > one\r\nB > cut sh", "A > one\r\nB > cut sh\r\n", "a line the crash cut short is kept as far as it went"},
  };
  const char* names[] = {"log/pelk_2027_03_25_093000.txt", "log/pelk_2027_03_25_093001.txt"};
  int i = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.FWhy);
    std::ofstream(kSpool, std::ios::binary) << row.FContent;
    SetWriteTime(kSpool, 2026, 12, 16, 14, 7, 9);
    // Both recovered at the same second: the second takes the next free name.
    const auto recovered = TChatSpool::Recover(kSpool, 1024, kNow);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->FTranscript, names[i]);
    EXPECT_EQ(FormatFileDate(recovered->FLastWrite) + " " + FormatClockTime(recovered->FLastWrite), "2026_12_16 14:07:09");
    EXPECT_EQ(ReadWholeFile(names[i]), row.FTranscript);
    EXPECT_FALSE(fs::exists(kSpool));
    ++i;
  }
  EXPECT_EQ(ReadWholeFile(names[0]), rows[0].FTranscript) << "the first is as it was";

  // A run killed before any chat leaves an empty spool: it goes, and no transcript comes.
  std::ofstream(kSpool, std::ios::binary) << "";
  EXPECT_FALSE(TChatSpool::Recover(kSpool, 1024, kNow).has_value());
  EXPECT_FALSE(fs::exists(kSpool));
  EXPECT_FALSE(fs::exists("log/pelk_2027_03_25_093002.txt"));
}

// The spool is the run's own file: a link is never followed, a file the run did not make
// is never cut, written or removed.
TEST(ChatSpool, NeverFollowsALinkNorTouchesAFileItDidNotMake) {
  {
    TTempDir dir;
    fs::create_directory("log");
    std::ofstream("secret", std::ios::binary) << "not chat\r\n";
    fs::create_symlink("../secret", kSpool);
    EXPECT_THROW(TChatSpool::Recover(kSpool, 1024, kNow), std::runtime_error);
    EXPECT_TRUE(fs::is_symlink(kSpool)) << "left as it is";
    for (const auto& entry : fs::directory_iterator("log"))
      EXPECT_FALSE(entry.path().filename().string().starts_with("pelk_")) << "what it leads to reaches no transcript";
  }
  {
    TSpoolFixture fixture;
    std::ofstream(kSpool, std::ios::binary) << "someone else's\r\n";
    fixture.FSpool.Open();
    ASSERT_EQ(fixture.FErrors.size(), 1u);
    EXPECT_NE(fixture.FErrors[0].find("is not this run's"), std::string::npos) << fixture.FErrors[0];
    fixture.Add("A > hello (12/16 14:07:09)");
    fixture.FSpool.Remove();
    EXPECT_EQ(ReadWholeFile(kSpool), "someone else's\r\n") << "not cut, not written, not removed";
  }
  {
    // A link where a compaction writes its copy: the copy is not made through it.
    TSpoolFixture fixture(64);
    fixture.FSpool.Open();
    std::ofstream("target", std::ios::binary) << "keep";
    fs::create_symlink("../target", kSpool + ".new");
    // Past twice the smallest bound (4 KiB) the spool is written anew.
    for (int i = 0; i < 1000; ++i)
      fixture.Add("A > line " + std::to_string(i));
    EXPECT_EQ(ReadWholeFile("target"), "keep");
    EXPECT_FALSE(fixture.FErrors.empty()) << "the failed compaction is told";
  }
}

// The search for a free name has an end: with every name of the hour taken, the write
// fails (and the spool stays for the next start) instead of going on or writing over one.
TEST(ChatSpool, AnHourOfTakenNamesEndsTheSearch) {
  TTempDir dir;
  fs::create_directory("log");
  for (int second = 0; second < 3600; ++second)
    std::ofstream(TranscriptPath({2027, 3, 25, 9 + second / 3600, second / 60 % 60, second % 60}), std::ios::binary) << "taken";
  std::ofstream(kSpool, std::ios::binary) << "A > keep me\r\n";
  const TLocalTime start{2027, 3, 25, 9, 0, 0};
  EXPECT_THROW(TChatSpool::Recover(kSpool, 1024, start), std::runtime_error);
  EXPECT_EQ(ReadWholeFile(kSpool), "A > keep me\r\n");
  EXPECT_EQ(ReadWholeFile("log/pelk_2027_03_25_093000.txt"), "taken");
  EXPECT_FALSE(fs::exists("log/pelk_2027_03_25_100000.txt")) << "not past the hour";
}

TEST(ChatSpool, ASpoolThatCannotBeWrittenOutIsKept) {
  TTempDir dir;
  // No log/ for the transcript (the spool lies elsewhere here, so only the write fails).
  std::ofstream("chat.spool", std::ios::binary) << "A > keep me\r\n";
  EXPECT_THROW(TChatSpool::Recover("chat.spool", 1024, kNow), std::runtime_error);
  EXPECT_EQ(ReadWholeFile("chat.spool"), "A > keep me\r\n");
}

}  // namespace
