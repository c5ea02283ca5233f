// Every problem of a settings file at once, each with its line and key: what a start
// would stop on, and what it would pass over without a word.
#include "config/SettingsFile.h"
#include "config/Texts.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::literals;

namespace {

/// A problem as the test expects it: its line, its key, a part of its English text, and
/// whether it is an error.
struct TExpected {
  std::size_t FLine;
  std::string_view FKey;
  std::string_view FText;
  bool FError;
};

struct TCheckRow {
  std::string_view FFile;
  std::vector<TExpected> FProblems;
  const char* FWhy;
};

void RefuseHostNames(std::string_view address) {
  if (address.find("localhost") != std::string_view::npos)
    throw std::invalid_argument("'" + std::string(address) + "' is not an IP address and port: the host must be an IP address");
}

TEST(SettingsCheck, FindsEveryProblemWithItsLineAndKey) {
  const TCheckRow rows[] = {
      {"SoftVersion=3\r\nMessageRate=\r\nDNSFlag=False\r\nmessagerate=5\r\n",
       {{4, "MessageRate", "line 2 comes first and wins, so its value '' is in force and this line's '5' is not", false}},
       "a key given again: both lines, the value in force and the one passed over, whatever the case"},
      {"SoftVersion=3\nSoftVersion=4\nSoftVersion=5\n",
       {{2, "SoftVersion", "line 1 comes first and wins, so its value '3'", false}, {3, "SoftVersion", "line 1 comes first", false}},
       "each later line is its own warning"},
      {"SoftVersion=3\r\nMesageRate=5\r\nSoftVersion =4\r\n# a comment=with an equals sign\r\n; another=one\r\nno equals sign\r\n",
       {{2, "MesageRate", "no such key; the line is ignored", false}, {3, "SoftVersion ", "no such key", false}},
       "a misspelt key and one with a blank before '=' are passed over; comments and lines without '=' are no keys"},
      {"SoftVersion=abc\r\nCharLimit=1O\r\nMessageRate=fast\r\nLoginRate=0\r\nOperatorName=Admin\r\nMetricsAddress=localhost:5725\r\n",
       {{1, "SoftVersion", "'abc' is not a whole number", true},
        {2, "CharLimit", "'1O' is not a whole number", true},
        {3, "MessageRate", "'fast' is not a whole number from 1 to 100000", true},
        {4, "LoginRate", "'0' is not a whole number from 1 to 100000", true},
        {5, "OperatorName", "'Admin' cannot be used", true},
        {6, "MetricsAddress", "the host must be an IP address", true}},
       "every bad value, not only the first a start stops at"},
      {"DNSFlag=True\r\n", {{0, "SoftVersion", "missing; a whole number is required", true}}, "the version is required"},
      {"SoftVersion=\r\n", {{1, "SoftVersion", "'' is not a whole number", true}}, "an empty version is no number"},
      {"SoftVersion=3\r\nCharLimit=\r\nMessageRate=\r\nMetricsAddress=\r\nOperatorName=\r\n", {},
       "empty optional keys keep their defaults (the address turns the listener off)"},
      {"SoftVersion=3\r\nMessageRate=fast\r\nMessageRate=5\r\n",
       {{2, "MessageRate", "'fast' is not", true}, {3, "MessageRate", "its value 'fast' is in force", false}},
       "a bad first line is the one in force: a good second one does not help"},
  };
  for (const TCheckRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    const std::vector<TSettingsProblem> problems = CheckSettingsText(row.FFile, RefuseHostNames);
    ASSERT_EQ(problems.size(), row.FProblems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
      SCOPED_TRACE(problems[i].Located());
      EXPECT_EQ(problems[i].FLine, row.FProblems[i].FLine);
      EXPECT_EQ(problems[i].FKey, row.FProblems[i].FKey);
      EXPECT_NE(problems[i].FText.find(row.FProblems[i].FText), std::string::npos);
      EXPECT_EQ(problems[i].FError, row.FProblems[i].FError);
      EXPECT_FALSE(problems[i].FJapanese.empty()) << "the console's text too";
    }
  }
}

// A start reads the same file the same way: it stops at the first error, which names its
// key and line as the check does, and a warning never stops it.
TEST(SettingsCheck, AStartStopsAtTheFirstErrorTheCheckFinds) {
  const std::string_view file = "SoftVersion=3\r\nSoftVersion=4\r\nMaxLineBytes=10\r\nOperatorName=a,b\r\n";
  TSettings settings;
  try {
    ReadSettingsText(file, settings, RefuseHostNames);
    FAIL() << "no error";
  } catch (const TSettingsError& error) {
    EXPECT_EQ(error.Problem().Located(), "MaxLineBytes: '10' is not a whole number from 256 to 16777216");
    EXPECT_EQ(error.InFile("/etc/lobbyd/lobbyd.ini").what(),
              "/etc/lobbyd/lobbyd.ini:3: MaxLineBytes: '10' is not a whole number from 256 to 16777216"sv);
    EXPECT_EQ(error.Problem().FJapanese, FormatText(kNotAnIntegerInRange, {"10", "256", "16777216"}));
  }
  EXPECT_NO_THROW(ReadSettingsText("SoftVersion=3\r\nSoftVersion=4\r\nUnknown=1\r\n", settings, RefuseHostNames));
  EXPECT_EQ(settings.FSoftVersion, 3);
}

// What an error quotes is the operator's, but may be anything: a long value is cut.
TEST(SettingsCheck, ALongValueIsQuotedOnlyInPart) {
  const std::string file = "SoftVersion=" + std::string(100000, '9') + "x\r\n";
  const std::vector<TSettingsProblem> problems = CheckSettingsText(file);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_LT(problems[0].FText.size(), 300u);
  EXPECT_LT(problems[0].FJapanese.size(), 300u);
}

}  // namespace
