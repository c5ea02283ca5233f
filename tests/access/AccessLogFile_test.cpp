/*
 * Runs the access log writer against real files and compares the bytes on disk. Each Write call
 * gets the whole list of lines, and the writer either appends the newest line or writes the list
 * afresh. On an untouched file both ways end in the same bytes, so several tests change the file
 * behind the writer's back and judge by what survives. Paths are relative to the working
 * directory, so a test makes its TTempDir first and then creates "log" itself when the write is
 * meant to succeed.
 */
#include "access/AccessLogFile.h"

#include "config/Texts.h"
#include "support/ServerFixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

const std::string kPath = "log/access_2026_12_16.txt";

// Binary mode keeps each CR LF as it is stored. A file that cannot be opened reads as an empty
// string.
std::string ReadBack(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Goes round TAccessLogFile, so a writer under test does not learn of the change. The temporary
// stream closes at the end of the statement, which puts the bytes in the file before the next
// step.
void WriteRaw(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

// Month and day are padded to two digits, and the last second of a day still belongs to that day.
TEST(AccessLogFile, PathIsTheDayUnderLog) {
  EXPECT_EQ(TAccessLogFile::PathFor(TLocalTime{2027, 1, 5, 23, 59, 59}), "log/access_2027_01_05.txt");
}

TEST(AccessLogFile, WithoutTheDirectoryTheWriteFailsWithThePath) {
  TTempDir dir;
  TAccessLogFile file;
  try {
    file.Write(kPath, {"a"});
    // FAIL returns from the test, so the check after the catch block runs only when Write has
    // thrown.
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), FormatText(kCannotCreateFile, kPath));
  }
  EXPECT_FALSE(std::filesystem::exists("log"));
}

TEST(AccessLogFile, AppendsOnlyWhileItKnowsTheFileHoldsTheList) {
  TTempDir dir;
  std::filesystem::create_directory("log");
  TAccessLogFile file;
  std::vector<std::string> lines{"aaa"};
  file.Write(kPath, lines);
  EXPECT_EQ(ReadBack(kPath), "aaa\r\n");

  // A change of the same size cannot be told from our own content, so what follows
  // shows whether the new line was appended or the list written whole.
  WriteRaw(kPath, "xxx\r\n");
  lines.push_back("bbb");
  file.Write(kPath, lines);
  EXPECT_EQ(ReadBack(kPath), "xxx\r\nbbb\r\n") << "appended";

  // "short" is 5 bytes where the writer left 10, so the size gives the change away.
  WriteRaw(kPath, "short");
  lines.push_back("ccc");
  file.Write(kPath, lines);
  EXPECT_EQ(ReadBack(kPath), "aaa\r\nbbb\r\nccc\r\n") << "a file of another size is rewritten whole";

  lines.push_back("ddd");
  lines.push_back("eee");
  file.Write(kPath, lines);
  EXPECT_EQ(ReadBack(kPath), "aaa\r\nbbb\r\nccc\r\nddd\r\neee\r\n") << "two lines behind: written whole";

  const std::string other = "log/access_2026_12_17.txt";
  file.Write(other, {"fff"});
  EXPECT_EQ(ReadBack(other), "fff\r\n") << "another day's file starts afresh";
}

TEST(AccessLogFile, AFailedWriteMakesTheNextOneWholeAgain) {
  TTempDir dir;
  std::filesystem::create_directory("log");
  TAccessLogFile file;
  file.Write(kPath, {"a"});
  std::filesystem::remove_all("log");
  // The directory is gone, so this write throws. A writer that still counted "a" and "b" as
  // written would append only "c" to the new file below.
  EXPECT_THROW(file.Write(kPath, {"a", "b"}), std::runtime_error);
  std::filesystem::create_directory("log");
  file.Write(kPath, {"a", "b", "c"});
  EXPECT_EQ(ReadBack(kPath), "a\r\nb\r\nc\r\n");
}

TEST(AccessLogFile, LoadsLinesAndAppendsOnlyToAFileInItsOwnForm) {
  struct TRow {
    std::string Content;
    std::vector<std::string> Lines;
    // Whether the file, once written, is also put through the same-size probe at the end of the
    // loop.
    bool Appends;
    const char* Why;
  };
  // The row with a NUL gives its length, 11, because a plain literal would end at the NUL.
  const TRow rows[] = {
      {"a\r\nb\r\n", {"a", "b"}, true, "our own form"},
      {"", {}, true, "an empty file"},
      {"a\r\nb", {"a", "b"}, false, "no final line end"},
      {"a\nb\n", {"a", "b"}, false, "bare LF"},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}, true, "an empty line in our own form"},
      {std::string("a\r\nb\0junk\r\n", 11), {"a", "b"}, false, "bytes after a NUL are lost"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    TTempDir dir;
    std::filesystem::create_directory("log");
    WriteRaw(kPath, row.Content);
    TAccessLogFile file;
    // Load must replace what the list held: for the empty file the result is an empty list,
    // without "stale".
    std::vector<std::string> lines{"stale"};
    ASSERT_TRUE(file.Load(kPath, lines));
    EXPECT_EQ(lines, row.Lines);
    lines.push_back("new");
    file.Write(kPath, lines);
    std::string expected;
    for (const auto& line : lines)
      expected += line + "\r\n";
    EXPECT_EQ(ReadBack(kPath), expected);
    if (row.Appends) {
      // Same-size tamper: only an append keeps it.
      WriteRaw(kPath, std::string(expected.size(), 'z'));
      // One more line and an unchanged size call for an append. In the first row the file is 11
      // bytes of 'z' by now, and they must stay in front of "x".
      lines.push_back("x");
      file.Write(kPath, lines);
      EXPECT_EQ(ReadBack(kPath), std::string(expected.size(), 'z') + "x\r\n");
    }
  }

  // No "log" directory here: Load reports the missing file by returning false, where Write throws,
  // and leaves the caller's list alone.
  TTempDir dir;
  TAccessLogFile file;
  std::vector<std::string> lines{"kept"};
  EXPECT_FALSE(file.Load(kPath, lines));
  EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

// A whole rewrite never cuts the file in place: it goes to a new file renamed over the
// old, so a link to the old one (what a crash mid-write would leave) still holds it whole.
TEST(AccessLogFile, AWholeRewriteReplacesTheFileInsteadOfCuttingIt) {
  TTempDir dir;
  std::filesystem::create_directory("log");
  WriteRaw(kPath, "changed by hand\r\n");
  // The link is a second name for the same file, so cutting that file in place would show under
  // "log/old" too.
  std::filesystem::create_hard_link(kPath, "log/old");
  TAccessLogFile file;
  file.Write(kPath, {"a", "b"});
  EXPECT_EQ(ReadBack(kPath), "a\r\nb\r\n");
  EXPECT_EQ(ReadBack("log/old"), "changed by hand\r\n");
  EXPECT_FALSE(std::filesystem::exists(kPath + ".new"));
  file.Write(kPath, {"a", "b", "c"});
  EXPECT_EQ(ReadBack(kPath), "a\r\nb\r\nc\r\n") << "then appends as before";
}
