/*
 * Checks how entries of the deny list match an access line and how the lobby loads the list from
 * AccessDeny.txt. Each matching row goes through DenyEntryOccurs, IsDenied and TDenyList::Denies,
 * which must agree. The loading rows start from a list holding "old", so the result shows whether
 * the file replaced the list or the list stayed.
 */
#include "access/DenyList.h"

#include "lobby/Lobby.h"
#include "support/ServerFixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

// Bytes pair up as Shift-JIS from the start of the line, and a match may begin only where a
// character does. "X\x83\x83\x41" reads as X, 83 83, 41, so the entry 83 41 found at offset 2
// starts on a second byte and does not count.
TEST(DenyList, EntryOccursOnlyFromACharacterStart) {
  struct TRow {
    std::string Line;
    std::string Entry;
    bool Occurs;
    const char* Why;
  };
  const TRow rows[] = {
      {"14:07:09,Bob,192.168.1.10,", "192.168.1.", true, "first three parts and a dot deny the range"},
      {"14:07:09,Bob,192.168.2.10,", "192.168.1.", false, "another range"},
      {"14:07:09,Bob,192.168.1.10,", "192.168.1.1", true, "a whole address also denies the ones that begin with it"},
      {"14:07:09,Bobby,10.0.0.1,", "Bob", true, "a name denies every longer name holding it"},
      {"14:07:09,Bob,10.0.0.1,", "bob", false, "letter case counts"},
      {"14:07:09,Bob,10.0.0.1,host.example", "host.ex", true, "part of a host name"},
      {"14:07:09,Bob,10.0.0.1,", "", false, "an empty entry never occurs"},
      {"14:07:09,Bob,10.0.0.1,", "Bob ", false, "a trailing blank must stand in the line too"},
      {"14:07:09,Bob,10.0.0.1,,item a,0", "item a", true, "a blank inside a client's item"},
      {"14:07:09,\x83\x41,10.0.0.1,", "A", false, "A (0x41) only as second byte of ア"},
      {"14:07:09,\x83\x41" "A,10.0.0.1,", "A", true, "a later A of its own"},
      {"X\x83\x83\x41", "\x83\x41", false, "ャ then A: ア's bytes stand there, but from a second byte"},
      {"\x83\x83\x83\x41", "\x83\x41", true, "ャア: found again at the real ア after a false start"},
      {"\x83\x41", "\x83", true, "an entry may end inside a character it starts"},
      {"ab\x83", "\x83", true, "a lead byte at the end of the line is a character of its own"},
      {"14:07:09,Bob,10.0.0.1,", "14:07:09,Bob,10.0.0.1,", true, "the whole line"},
      {"14:07:09,Bob,10.0.0.1,", "14:07:09,Bob,10.0.0.1,x", false, "longer than the line"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    EXPECT_EQ(DenyEntryOccurs(row.Line, row.Entry), row.Occurs);
    // Neither "" nor "zzz" occurs in a row's line, so the answer rests on the row's entry while
    // the search still has to get past the others.
    EXPECT_EQ(IsDenied({"", "zzz", row.Entry}, row.Line), row.Occurs);
    EXPECT_EQ(TDenyList({"", "zzz", row.Entry}).Denies(row.Line), row.Occurs);
  }
  EXPECT_FALSE(IsDenied({}, "14:07:09,Bob,10.0.0.1,"));
  EXPECT_FALSE(IsDenied({"", "", ""}, "14:07:09,Bob,10.0.0.1,"));
}

TEST(DenyList, LoadSplitsLinesAndKeepsTheListOnFailure) {
  struct TRow {
    std::string Content;
    std::vector<std::string> Entries;
    const char* Why;
  };
  // Rows with a NUL state their length, or the literal would end there.
  const TRow rows[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}, "CR LF, CR and LF each end a line; the last needs none"},
      {"a\n\rb", {"a", "", "b"}, "LF then CR ends two lines, an empty one between"},
      {"a\r\r\nb\r\n", {"a", "", "b"}, "CR, CR LF: one empty line; a final line end adds none"},
      {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}, "the text ends at the first NUL"},
      {std::string("\0a", 2), {}, "a NUL first: no entries at all"},
      {" 10.0.0.1 \r\n", {" 10.0.0.1 "}, "blanks are kept"},
      {"", {}, "an empty file empties the list"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    // A new server for each row keeps one row's file and list from reaching the next.
    TServerFixture server;
    server.Probe().Lobby().SetDenyEntries({"old"});
    std::ofstream("AccessDeny.txt", std::ios::binary) << row.Content;
    server.Probe().Lobby().LoadDenyList();
    EXPECT_EQ(server.Probe().Lobby().DenyEntries(), row.Entries);
  }

  // Here the file cannot be read, first because it is missing and then because a directory has its
  // name. Both times the old entries stay in force, and nothing is added to FErrors.
  TServerFixture server;
  server.Probe().Lobby().SetDenyEntries({"old"});
  server.Probe().Lobby().LoadDenyList();
  EXPECT_EQ(server.Probe().Lobby().DenyEntries(), std::vector<std::string>{"old"}) << "no file";
  std::filesystem::create_directory("AccessDeny.txt");
  server.Probe().Lobby().LoadDenyList();
  EXPECT_EQ(server.Probe().Lobby().DenyEntries(), std::vector<std::string>{"old"}) << "a directory in its place";
  EXPECT_TRUE(server.FErrors.empty());
}
