// The operator's pages of the deny list: what a slice holds, cut from the list in force.
#include "access/BanStore.h"
#include "access/LockedDenyFile.h"
#include "support/ServerFixture.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

// The text splits into six lines, one of them empty, which leaves five entries. The note for
// "gone" matches no entry and must not turn up as a ban.
TEST(BanStore, ASliceHoldsTheNonEmptyEntriesInFileOrderWithTheirNotes) {
  const TDenyList list = TDenyList::FromText("a1\r\n\r\nb2\r\na1\r\nc3\nab\r\n");
  const std::vector<TBanNote> notes{{"a1", 50, std::string("spam")}, {"gone", 60, std::nullopt}};
  const struct {
    TBanQuery FQuery;
    std::vector<std::string> FEntries;
    // Counts the entries that pass the text filter, not those in the slice: the query {1, 2, ""}
    // returns two entries and a total of 5.
    std::size_t FTotal;
    const char* FWhy;
  } cases[] = {
      {{0, 1000, ""}, {"a1", "b2", "a1", "c3", "ab"}, 5, "every non-empty line, a repeat too"},
      {{1, 2, ""}, {"b2", "a1"}, 5, "a slice: the empty line is no entry and takes no place"},
      {{4, 10, ""}, {"ab"}, 5, "the last"},
      {{5, 10, ""}, {}, 5, "past the end"},
      {{0, 1000, "a"}, {"a1", "a1", "ab"}, 3, "the entries that hold the text"},
      {{1, 1, "a"}, {"a1"}, 3, "a slice of those"},
      {{0, 1000, "zz"}, {}, 0, "none holds it"},
  };
  // The filter comes before the slice. For {1, 1, "a"} the matches are a1, a1 and ab; skipping one
  // and taking one gives the second a1.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.FWhy);
    const TBanPage page = QueryBans(list, notes, row.FQuery);
    std::vector<std::string> entries;
    for (const TBanNote& ban : page.FBans)
      entries.push_back(ban.FEntry);
    EXPECT_EQ(entries, row.FEntries);
    EXPECT_EQ(page.FTotal, row.FTotal);
  }
  // A default query must reach at least the first three entries, since they are indexed below.
  const TBanPage all = QueryBans(list, notes, {});
  EXPECT_EQ(all.FBans[0], (TBanNote{"a1", 50, std::string("spam")})) << "each entry with its note";
  EXPECT_EQ(all.FBans[2], (TBanNote{"a1", 50, std::string("spam")})) << "a repeat too";
  EXPECT_EQ(all.FBans[1], (TBanNote{"b2", std::nullopt, std::nullopt}));
}

namespace {

// Yields an empty string for a missing file as well, so the tests ask std::filesystem::exists
// where the difference matters.
std::string Read(const std::string& path) {
  std::string text;
  std::ifstream file(path, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return text;
}

void Write(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Tells an edit in place from a replacement: a new file renamed over the path would have another
// inode number.
ino_t Inode(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

}  // namespace

TEST(DenyList, TheLineOfTheFirstNulByte) {
  const struct {
    std::string_view FText;
    std::optional<std::size_t> FLine;
  } cases[] = {
      {"a\r\nb\r\n", std::nullopt},
      {std::string_view("\0a", 2), 1},
      {std::string_view("a\r\n\0b", 5), 2},
      {std::string_view("a\r\0", 3), 2},
      {std::string_view("a\nb\rc\r\n\0", 8), 4},
      // A file saved as UTF-16: its first character's second byte.
      {std::string_view("a\0\r\0\n\0", 6), 1},
  };
  for (const auto& row : cases)
    EXPECT_EQ(NulLine(row.FText), row.FLine) << row.FText.size();
}

TEST(BanEdits, AddAndRemoveEditInPlaceKeepingEveryOtherByte) {
  TTempDir dir;
  const TBanFiles files;
  // The last line has no line end, so the add must finish "b" with CR LF first; otherwise the new
  // entry would run on as "bx".
  Write("AccessDeny.txt", "a\r\nb");
  const ino_t inode = Inode("AccessDeny.txt");
  TBanEdit edit = AddBan(files, {"x", 100, std::string("spam")});
  EXPECT_EQ(edit.FOutcome, TBanEdit::TOutcome::kAdded);
  EXPECT_EQ(Read("AccessDeny.txt"), "a\r\nb\r\nx\r\n");
  EXPECT_EQ(Inode("AccessDeny.txt"), inode) << "appended in place: a lock on the file still guards it";
  // The entry is already listed, so only its note changes: 100 becomes 200, and the reason "spam"
  // goes because the new note has none.
  edit = AddBan(files, {"x", 200, std::nullopt});
  EXPECT_EQ(edit.FOutcome, TBanEdit::TOutcome::kRenewed);
  EXPECT_EQ(Read("AccessDeny.txt"), "a\r\nb\r\nx\r\n") << "not added twice";
  EXPECT_EQ(ParseBanNotes(Read("AccessDenyNotes.txt")), (std::vector<TBanNote>{{"x", 200, std::nullopt}})) << "the new note replaces the old";

  edit = RemoveBan(files, "x");
  EXPECT_EQ(edit.FOutcome, TBanEdit::TOutcome::kRemoved);
  EXPECT_EQ(Read("AccessDeny.txt"), "a\r\nb\r\n");
  EXPECT_EQ(Inode("AccessDeny.txt"), inode) << "rewritten in place";
  EXPECT_FALSE(std::filesystem::exists("AccessDeny.txt.edit")) << "the copy goes once the edit is done";
  EXPECT_EQ(Read("AccessDenyNotes.txt"), "");
  EXPECT_EQ(RemoveBan(files, "x").FOutcome, TBanEdit::TOutcome::kAbsent);
  std::filesystem::remove("AccessDeny.txt");
  EXPECT_EQ(RemoveBan(files, "a").FOutcome, TBanEdit::TOutcome::kAbsent) << "no file: nothing to take out";
  EXPECT_FALSE(std::filesystem::exists("AccessDeny.txt")) << "and none made";
}

TEST(BanEdits, AFileWithANulByteIsNeverEdited) {
  TTempDir dir;
  const TBanFiles files;
  const std::string utf16 = std::string("keep\r\n") + std::string("x\0\r\0\n\0", 6);
  Write("AccessDeny.txt", utf16);
  Write("AccessDenyNotes.txt", BuildBanNotes({{"keep", 5, std::nullopt}}));
  // All three edits run while the list is being built, before the first check. The note for "keep"
  // carries 5, below the 10 given to ExpireBans, and still neither file may change.
  for (const TBanEdit& edit : {AddBan(files, {"y", std::nullopt, std::nullopt}), RemoveBan(files, "keep"), ExpireBans(files, 10)}) {
    EXPECT_EQ(edit.FOutcome, TBanEdit::TOutcome::kNulByte);
    EXPECT_EQ(edit.FNulLine, 2u);
  }
  EXPECT_EQ(Read("AccessDeny.txt"), utf16);
  EXPECT_EQ(ParseBanNotes(Read("AccessDenyNotes.txt")), (std::vector<TBanNote>{{"keep", 5, std::nullopt}}));
}

TEST(BanEdits, AnEditWaitsForAnotherHolderOfTheLockAndGivesUpAfterItsTime) {
  TTempDir dir;
  Write("AccessDeny.txt", "a\r\n");
  // A flock lock belongs to the open file description, so this one also holds off an AddBan in the
  // same process that opens the file for itself.
  const int held = ::open("AccessDeny.txt", O_RDWR);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  TBanFiles impatient;
  impatient.FLockWait = 50ms;
  EXPECT_EQ(AddBan(impatient, {"x", std::nullopt, std::nullopt}).FOutcome, TBanEdit::TOutcome::kBusy);
  EXPECT_EQ(Read("AccessDeny.txt"), "a\r\n");

  // A script's append under the lock, and the server's ban waiting for it: both stay.
  std::thread script([held] {
    // The pause lets AddBan below start waiting first. The default lock wait has to outlast these
    // 100 ms, or the result would be kBusy.
    std::this_thread::sleep_for(100ms);
    // This descriptor takes no lock of its own; the one on held covers the write, and is released
    // only after the line is in the file.
    const int fd = ::open("AccessDeny.txt", O_WRONLY | O_APPEND);
    EXPECT_EQ(::write(fd, "hand\r\n", 6), 6);
    ::close(fd);
    ::flock(held, LOCK_UN);
  });
  // The add must work from the file as it is once the lock is free; content read earlier would
  // lack "hand".
  EXPECT_EQ(AddBan(TBanFiles{}, {"x", std::nullopt, std::nullopt}).FOutcome, TBanEdit::TOutcome::kAdded);
  // The thread unlocks held, so it has to finish before the descriptor is closed.
  script.join();
  ::close(held);
  EXPECT_EQ(Read("AccessDeny.txt"), "a\r\nhand\r\nx\r\n");
}

TEST(BanEdits, AnEditCutShortIsFinishedAtTheNextStart) {
  TTempDir dir;
  // With no ".edit" copy beside it, even a file that looks cut short is left as it is.
  Write("AccessDeny.txt", "half writ");
  EXPECT_FALSE(RecoverDenyFileEdit("AccessDeny.txt")) << "nothing to mend";
  Write("AccessDeny.txt.edit", "a\r\nb\r\n");
  // Both copies exist now, and the contents differ so that the result shows which one was used:
  // "b" appears only in the finished copy.
  Write("AccessDeny.txt.edit.new", "a\r\n");
  EXPECT_TRUE(RecoverDenyFileEdit("AccessDeny.txt"));
  EXPECT_EQ(Read("AccessDeny.txt"), "a\r\nb\r\n") << "the whole copy, which is what the edit was to make";
  EXPECT_FALSE(std::filesystem::exists("AccessDeny.txt.edit"));
  EXPECT_FALSE(std::filesystem::exists("AccessDeny.txt.edit.new")) << "a copy never finished is dropped";
}
