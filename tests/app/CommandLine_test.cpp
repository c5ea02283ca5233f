/*
 * Runs ParseCommandLine over a table of argument lists and compares the action, the settings path
 * and the exact error text with what each row expects. The arguments come without the program's
 * name, so an empty list is a plain start. They are read from left to right, and what comes first
 * can decide whether the rest counts.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TAction = TCommandLine::TAction;

TEST(CommandLine, OptionsTable) {
  struct TRow {
    std::vector<std::string_view> FArguments;
    TAction FAction;
    std::string FSettingsPath;
    std::string FError;
    const char* FWhy;
  };
  // Order matters in these rows. --version ends the reading, so a bad word after it goes unseen,
  // but one before it is an error. --check reads on, which lets --settings follow it, --help
  // replace it and a bad option turn it into an error. After --settings a name may start with a
  // single dash, as -odd.ini does, but -h, --help and an empty name are refused.
  const TRow rows[] = {
      {{}, TAction::Run, "", "", "no argument runs as always, with the file beside the program"},
      {{"--settings", "/etc/lobbyd/lobbyd.ini"}, TAction::Run, "/etc/lobbyd/lobbyd.ini", "", "the settings file named"},
      {{"--settings=rel/x.ini"}, TAction::Run, "rel/x.ini", "", "the joined form, a relative name kept as given"},
      {{"--settings", "-odd.ini"}, TAction::Run, "-odd.ini", "", "a file whose name starts with one dash"},
      {{"--version"}, TAction::Version, "", "", "version"},
      {{"--help"}, TAction::Help, "", "", "help"},
      {{"--settings", "a.ini", "--help"}, TAction::Help, "a.ini", "", "help after a good option"},
      {{"--version", "--bogus"}, TAction::Version, "", "", "what follows --version is not read"},
      {{"--bogus", "--version"}, TAction::UsageError, "", "unknown option '--bogus'", "an error before --version still counts"},
      {{"-h"}, TAction::Help, "", "", "-h is --help"},
      {{"--settings", "-h"}, TAction::UsageError, "", "--settings needs a FILE", "-h where FILE should be asks for help"},
      {{"-v"}, TAction::UsageError, "", "unknown option '-v'", "no other short option"},
      {{"lobbyd.ini"}, TAction::UsageError, "", "unexpected argument 'lobbyd.ini'", "a bare file name is not taken as the settings"},
      {{"--settings"}, TAction::UsageError, "", "--settings needs a FILE", "FILE missing at the end"},
      {{"--settings", "--help"}, TAction::UsageError, "", "--settings needs a FILE", "an option where FILE should be"},
      {{"--settings="}, TAction::UsageError, "", "--settings needs a FILE", "an empty name would mean the default file"},
      {{"--settings", ""}, TAction::UsageError, "", "--settings needs a FILE", "an empty separate name too"},
      {{"--settings", "a", "--settings", "b"}, TAction::UsageError, "", "--settings given twice", "two files, which one is meant"},
      {{"--settingsx"}, TAction::UsageError, "", "unknown option '--settingsx'", "a longer word is not --settings"},
      {{"--check"}, TAction::Check, "", "", "a check of the file beside the program"},
      {{"--check", "--settings", "a.ini"}, TAction::Check, "a.ini", "", "a check of the file named, before it"},
      {{"--settings=a.ini", "--check"}, TAction::Check, "a.ini", "", "or after it"},
      {{"--check", "--help"}, TAction::Help, "", "", "help wins over the check"},
      {{"--check", "--bogus"}, TAction::UsageError, "", "unknown option '--bogus'", "a check with a bad option does not run"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    const TCommandLine parsed = ParseCommandLine(row.FArguments);
    EXPECT_EQ(parsed.FAction, row.FAction);
    // The path is empty after an error, even where a name was already read: "--settings a
    // --settings b" leaves no "a" behind.
    EXPECT_EQ(parsed.FSettingsPath.string(), row.FSettingsPath);
    EXPECT_EQ(parsed.FError, row.FError);
  }
}

}  // namespace
