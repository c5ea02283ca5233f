/*
 * Checks two helpers of the server's log with plain values, so no journal has to be running.
 * NamesStream tells whether a "device:inode" text means the given stream, and FormatLogLine puts
 * the priority in front of each line when told that the journal is reading.
 */
#include "app/Log.h"

#include <gtest/gtest.h>

namespace {

TEST(Log, JournalStreamNamesStderrOnlyWhenDeviceAndInodeMatch) {
  struct TRow {
    std::string_view FValue;
    bool FNames;
    const char* FWhy;
  };
  const TRow rows[] = {
      {"64769:1234567", true, "device and inode as systemd writes them"},
      {"64769:1234568", false, "another inode: stderr was redirected"},
      {"64770:1234567", false, "another device"},
      {"64769", false, "no colon"},
      {":1234567", false, "no device"},
      {"64769:", false, "no inode"},
      {"64769:1234567x", false, "trailing bytes"},
      {"-64769:1234567", false, "a sign is no decimal number"},
      {"", false, "empty"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    // The two numbers play the device and inode of stderr; both must match in full.
    EXPECT_EQ(NamesStream(row.FValue, 64769, 1234567), row.FNames);
  }
}

TEST(Log, PrefixOnEveryLineOnlyUnderTheJournal) {
  struct TRow {
    TLogLevel FLevel;
    std::string_view FText;
    bool FJournal;
    std::string FLine;
    const char* FWhy;
  };
  const TRow rows[] = {
      {TLogLevel::Error, "lobbyd: error: x", true, "<3>lobbyd: error: x", "errors"},
      {TLogLevel::Warning, "lobbyd: w", true, "<4>lobbyd: w", "warnings"},
      {TLogLevel::Info, "lobbyd: i", true, "<6>lobbyd: i", "information"},
      {TLogLevel::Error, "lobbyd: error: x", false, "lobbyd: error: x", "a terminal or file gets the text as it is"},
      {TLogLevel::Info, "a\nb", true, "<6>a\n<6>b", "each line of a longer text is an entry with its priority"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    // No line end is added, and without the journal the level leaves no trace in the text.
    EXPECT_EQ(FormatLogLine(row.FLevel, row.FText, row.FJournal), row.FLine);
  }
}

}  // namespace
