/*
 * Checks how settings text is split into lines, looked up by key, read into a TSettings and
 * written back. Most tests walk a table whose rows hold a text, the expected outcome and a reason
 * that is shown when the row fails. Reading goes field by field in a fixed order, so an error
 * leaves the earlier fields set, whereas the limits are taken together or not at all. Writing
 * leaves out empty strings and values equal to their defaults, and the round trips check that the
 * next read restores what was left out. The exceptions are an emptied ServerCGI, which comes back
 * as the default, and an emptied MetricsAddress, which is written.
 */
#include "config/IntegerConversion.h"
#include "config/SettingsFile.h"
#include "config/Texts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>

using namespace std::literals;

namespace {

// The version is not among the fields that SetStartupValues assigns, so here it is the 0 of a new
// TSettings.
TSettings StartupValues() {
  TSettings settings;
  SetStartupValues(settings);
  return settings;
}

// What the table starts from: start-up values plus marks that show any field the read
// wrongly leaves alone or wrongly changes.
TSettings Before() {
  TSettings settings = StartupValues();
  // No version in the tables is 99, so finding it after a read means that the version was never
  // assigned.
  settings.FSoftVersion = 99;
  settings.FServerName = "old-name";
  settings.FServerAdminMail = "old-mail";
  settings.FServerCGI = "old-cgi";
  return settings;
}

// Before() as a complete, error-free read of an otherwise empty file leaves it.
TSettings ReadOf(std::int32_t version) {
  TSettings settings = Before();
  settings.FSoftVersion = version;
  // A missing ServerCGI key gives the default address, while the other missing string keys give an
  // empty string. Neither leaves the old mark in place.
  settings.FServerCGI = kDefaultServerCGI;
  settings.FServerName.clear();
  settings.FServerAdminMail.clear();
  return settings;
}

struct TLookupRow {
  std::string_view FText;
  std::string_view FKey;
  // Empty stands both for a key that was not found and for a key with an empty value, since the
  // lookup returns the same for the two.
  std::string_view FExpected;
  const char* FWhy;
};

// The texts carry the sv suffix because some contain a NUL: a plain literal would be cut there
// before the code under test saw it. A line splits at its first = with nothing trimmed, so
// "SoftVersion = 5" has the key "SoftVersion " and the value " 5".
const TLookupRow kLookupRows[] = {
    {"SoftVersion=5"sv, "SoftVersion", "5", "last line without an ending"},
    {"softversion=5\r\n"sv, "SoftVersion", "5", "key case is ignored"},
    {"SOFTVERSION=5\r\n"sv, "SoftVersion", "5", "upper-case key"},
    {"SoftVersion=5\r\nSoftVersion=9\r\n"sv, "SoftVersion", "5", "first line wins"},
    {"softversion=5\r\nSoftVersion=9\r\n"sv, "SoftVersion", "5", "first line wins whatever its case"},
    {"SoftVersion = 5\r\n"sv, "SoftVersion", "", "blank before = belongs to the key"},
    {" SoftVersion=5\r\n"sv, "SoftVersion", "", "blank before the key belongs to it"},
    {"SoftVersion= 5 \r\n"sv, "SoftVersion", " 5 ", "value is not trimmed"},
    {"SoftVersionX=1\r\nSoftVersion=2"sv, "SoftVersion", "2", "a longer key is another key"},
    {"ServerComment=a=b=c\r\n"sv, "ServerComment", "a=b=c", "value keeps later ="},
    {"ServerComment=\r\nServerComment=x\r\n"sv, "ServerComment", "", "an empty first value still wins"},
    {"SoftVersion 5\r\nSoftVersion=6"sv, "SoftVersion", "6", "line without = is ignored"},
    {"X=1\rSoftVersion=2\rY=3"sv, "SoftVersion", "2", "lone CR ends a line"},
    {"X=1\nSoftVersion=2\nY=3"sv, "SoftVersion", "2", "lone LF ends a line"},
    {"X=1\r\n\r\nSoftVersion=2\r\n"sv, "SoftVersion", "2", "empty line between"},
    {"SoftVersion=5\r\r\n"sv, "SoftVersion", "5", "CR then CR LF: the value ends at the first CR"},
    {"SoftVersion=5\n\rDNSFlag=False"sv, "DNSFlag", "False", "LF CR is two endings"},
    {"SoftVersion=5\r6"sv, "SoftVersion", "5", "text after a lone CR is the next line"},
    {"SoftVersion=5\0\r\nDNSFlag=False\r\n"sv, "DNSFlag", "", "NUL ends the text"},
    {"SoftVersion=5\0\r\n"sv, "SoftVersion", "5", "NUL right after the value"},
    {"A=1\0SoftVersion=3\r\n"sv, "SoftVersion", "", "nothing after a NUL is read"},
    {"\0SoftVersion=3"sv, "SoftVersion", "", "NUL first: empty text"},
    {""sv, "SoftVersion", "", "empty text"},
    {"=5\r\nSoftVersion=1"sv, "SoftVersion", "1", "empty key"},
    {"\x83\x41=1\r\nServerName=\x83\x41\x83\x43"sv, "ServerName", "\x83\x41\x83\x43", "Shift-JIS value taken as is"},
};

TEST(SettingsFile, LookupFollowsLineAndKeyRules) {
  for (const auto& row : kLookupRows) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(FindSettingValue(SplitSettingsLines(row.FText), row.FKey), row.FExpected);
  }
}

struct TReadRow {
  std::string_view FText;
  // The whole state after the read, including after a failed one, where it shows which fields had
  // been set before the error.
  TSettings FExpected;
  std::optional<std::string_view> FErrorText;  // the offending text of a conversion error
  const char* FWhy;
};

// Works on its own copy and returns it, so a table row can be written as a base value plus the few
// fields that differ.
template <typename F>
TSettings With(TSettings settings, F change) {
  change(settings);
  return settings;
}

// The rows rely on the order of reading: version, reverse lookup, limit, then the rest. With the
// version 1, DNSFlag=False and the limit "abc", the first two are set, the limit fails, and
// AutoServer and ServerCGI keep their earlier values although their lines are valid.
const TReadRow kReadRows[] = {
    {"SoftVersion=5\r\n"sv, ReadOf(5), {}, "only a version: the rest from an empty text"},
    {"softversion=5"sv, ReadOf(5), {}, "lower-case key"},
    {"SoftVersion=5\r\nSoftVersion=9\r\n"sv, ReadOf(5), {}, "first line wins"},
    {"SoftVersion= 7\r\n"sv, ReadOf(7), {}, "blank before the number"},
    {"SoftVersion=$1F\r\n"sv, ReadOf(31), {}, "hex version"},
    {"SoftVersion=-3\r\n"sv, ReadOf(-3), {}, "negative version"},
    {"SoftVersion=7 \r\nDNSFlag=False\r\n"sv, Before(), "7 "sv, "blank after the number fails; nothing changes"},
    {"DNSFlag=False\r\nCharLimit=5\r\n"sv, Before(), ""sv, "no version line fails on the empty text first"},
    {"SoftVersion=\r\nDNSFlag=False\r\n"sv, Before(), ""sv, "empty version fails"},
    {"SoftVersion=1\r\nDNSFlag=False\r\nCharLimit=abc\r\nAutoServer=True\r\nServerCGI=http://a/\r\n"sv,
     With(Before(), [](TSettings& s) { s.FSoftVersion = 1; s.FDNSFlag = false; }), "abc"sv,
     "bad limit: version and reverse lookup set, later fields untouched"},
    {"SoftVersion=1\r\nDNSFlag=False"sv, With(ReadOf(1), [](TSettings& s) { s.FDNSFlag = false; }), {}, "exact False"},
    {"SoftVersion=1\r\nDNSFlag=false"sv, ReadOf(1), {}, "lower-case false gives true"},
    {"SoftVersion=1\r\nDNSFlag=False "sv, ReadOf(1), {}, "False with a blank gives true"},
    {"SoftVersion=1\r\nDNSFlag=0"sv, ReadOf(1), {}, "0 gives true"},
    {"SoftVersion=1\r\nAutoServer=True\r\nServerAutoIP=True"sv,
     With(ReadOf(1), [](TSettings& s) { s.FAutoServer = true; s.FServerAutoIP = true; }), {}, "exact True"},
    {"SoftVersion=1\r\nAutoServer=true\r\nServerAutoIP=TRUE"sv, ReadOf(1), {}, "other cases of True give false"},
    {"SoftVersion=1\r\nCharLimit="sv, ReadOf(1), {}, "empty limit keeps 160"},
    {"SoftVersion=1\r\nCharLimit=0"sv, With(ReadOf(1), [](TSettings& s) { s.FCharLimit = 0; }), {}, "0: no limit"},
    {"SoftVersion=1\r\nCharLimit=-1"sv, With(ReadOf(1), [](TSettings& s) { s.FCharLimit = -1; }), {}, "negative limit"},
    {"SoftVersion=1\r\nCharLimit=40 "sv, With(Before(), [](TSettings& s) { s.FSoftVersion = 1; }), "40 "sv,
     "blank after the limit fails"},
    {"SoftVersion=1\r\nServerCGI="sv, ReadOf(1), {}, "empty address gives the default"},
    {"SoftVersion=1\r\nServerCGI=http://a.example/auto_server.cgi"sv,
     With(ReadOf(1), [](TSettings& s) { s.FServerCGI = "http://a.example/auto_server.cgi"; }), {}, "address given"},
    {"SoftVersion=1\r\nServerName= host \r\nServerComment=a=b\r\nServerAdminHP=hp\r\nServerAdminName=\x8a\xc7"sv,
     With(ReadOf(1), [](TSettings& s) {
       s.FServerName = " host ";
       s.FServerComment = "a=b";
       s.FServerAdminHP = "hp";
       s.FServerAdminName = "\x8a\xc7";
     }), {}, "strings unchanged, blanks and = kept"},
    {"SoftVersion=2\rCharLimit=5\nDNSFlag=False\r\nServerAdminMail=m"sv,
     With(ReadOf(2), [](TSettings& s) {
       // The text has four lines, ended by a lone CR, a lone LF, a CR LF and the end of the text.
       // If one ending were missed, its line would swallow the next key.
       s.FCharLimit = 5;
       s.FDNSFlag = false;
       s.FServerAdminMail = "m";
     }), {}, "CR, LF and CR LF endings mixed"},
    {"SoftVersion=2\0\r\nCharLimit=5\r\nServerName=x"sv, ReadOf(2), {}, "lines after a NUL are not read"},
};

TEST(SettingsFile, ReadSetsFieldsInOrderWithPartialEffects) {
  for (const auto& row : kReadRows) {
    SCOPED_TRACE(row.FWhy);
    TSettings settings = Before();
    // Holds a copy of the problem, because the exception itself is gone once the handler ends.
    std::optional<TSettingsProblem> error;
    try {
      ReadSettingsText(row.FText, settings);
    } catch (const TSettingsError& e) {
      error = e.Problem();
    }
    // Catches both an error that was not expected and an expected one that did not come. The check
    // is not fatal, so the next condition has to test both values before using them.
    EXPECT_EQ(error.has_value(), row.FErrorText.has_value());
    if (error && row.FErrorText) {
      // The console's text is the conversion error's own; both name the key.
      EXPECT_EQ(error->FJapanese, FormatText(kNotAnInteger, *row.FErrorText));
      // Works out the key at fault from the row: "40 " follows "CharLimit=" in its text, so the
      // limit failed, while "7 " does not, so the version did. An empty text has to be excluded
      // first, because a search for "CharLimit=" alone would match the row that has CharLimit=5
      // but no version line.
      const bool limit = !row.FErrorText->empty() && row.FText.find("CharLimit=" + std::string(*row.FErrorText)) != std::string_view::npos;
      EXPECT_EQ(error->FKey, limit ? "CharLimit" : "SoftVersion");
    }
    EXPECT_TRUE(settings == row.FExpected);
  }
}

struct TBuildRow {
  TSettings FSettings;
  std::string_view FExpected;
  const char* FWhy;
};

// Each field here that has a line of its own is filled. The operator name, the metrics address and
// the limits keep their defaults, which is why the expected text has no lines for them.
TSettings Full() {
  TSettings s;
  s.FSoftVersion = -12;
  s.FDNSFlag = false;
  s.FCharLimit = 0;
  s.FAutoServer = true;
  s.FServerName = "host.example";
  s.FServerAdminName = "\x8a\xc7\x97\x9d";
  s.FServerAdminMail = "a@b";
  s.FServerAdminHP = "http://hp/";
  s.FServerAutoIP = true;
  // The equals signs inside the value show in the round trip that a read splits at the first one
  // only.
  s.FServerComment = "x=y = z";
  s.FServerCGI = "http://d.example/auto_server.cgi";
  return s;
}

// In all three rows the numbers and flags are written whatever their value, and only the strings
// can be absent. ServerComment comes after ServerAutoIP, so the strings do not form one block.
const TBuildRow kBuildRows[] = {
    {With(StartupValues(), [](TSettings& s) { s.FSoftVersion = 3; }),
     "SoftVersion=3\r\nDNSFlag=True\r\nCharLimit=160\r\nAutoServer=False\r\nServerAutoIP=False\r\n",
     "start-up values with version 3: exactly five lines"},
    {Full(),
     "SoftVersion=-12\r\nDNSFlag=False\r\nCharLimit=0\r\nAutoServer=True\r\nServerCGI=http://d.example/auto_server.cgi\r\n"
     "ServerName=host.example\r\nServerAdminName=\x8a\xc7\x97\x9d\r\nServerAdminMail=a@b\r\nServerAdminHP=http://hp/\r\n"
     "ServerAutoIP=True\r\nServerComment=x=y = z\r\n",
     "every field, in key order"},
    {With(StartupValues(), [](TSettings& s) {
       // 2147483648 does not fit in 32 bits, so a conversion that first negated the number would
       // overflow on this value.
       s.FSoftVersion = INT32_MIN;
       s.FServerComment = " ";
     }),
     "SoftVersion=-2147483648\r\nDNSFlag=True\r\nCharLimit=160\r\nAutoServer=False\r\nServerAutoIP=False\r\n"
     "ServerComment= \r\n",
     "smallest integer; a blank is not empty"},
};

TEST(SettingsFile, BuildWritesKeyOrderAndSkipsEmptyStrings) {
  for (const auto& row : kBuildRows) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(BuildSettingsText(row.FSettings), row.FExpected);
  }
}

TEST(SettingsFile, WhatIsWrittenReadsBack) {
  TSettings read = StartupValues();
  ReadSettingsText(BuildSettingsText(Full()), read);
  EXPECT_TRUE(read == Full());

  // An emptied address is not written, so the next read gives the default.
  TSettings noAddress = With(Full(), [](TSettings& s) { s.FServerCGI.clear(); });
  // The address is empty in the start-up values, so finding the default afterwards shows that the
  // read itself put it there.
  TSettings readBack = StartupValues();
  ReadSettingsText(BuildSettingsText(noAddress), readBack);
  EXPECT_EQ(readBack.FServerCGI, kDefaultServerCGI);
}

TEST(SettingsFile, StartupValuesLeaveTheUnnamedFields) {
  EXPECT_TRUE(StartupValues() == With(TSettings{}, [](TSettings& s) {
    s.FDNSFlag = true;
    s.FCharLimit = 160;
  }));
  EXPECT_TRUE(StartupValues().FServerCGI.empty());

  // Used on settings already filled, SetStartupValues is not a full reset: the version, the
  // administrator's mail and home page, and the script address keep their values. A caller that
  // needs those cleared too has to start from a new TSettings.
  TSettings settings = Full();
  SetStartupValues(settings);
  TSettings expected = Full();
  expected.FDNSFlag = true;
  expected.FCharLimit = 160;
  expected.FAutoServer = false;
  expected.FServerName.clear();
  expected.FServerAdminName.clear();
  expected.FServerComment.clear();
  expected.FServerAutoIP = false;
  EXPECT_TRUE(settings == expected);
}

TEST(SettingsFile, DefaultAddressIsAReservedPlaceholder) {
  EXPECT_TRUE(kDefaultServerCGI.ends_with("/auto_server.cgi"));
  // The .invalid top-level domain is reserved and never resolves, so a server left on the default
  // address cannot reach a real host.
  EXPECT_NE(kDefaultServerCGI.find(".invalid/"), std::string_view::npos);
}

}  // namespace

namespace {

struct TLimitRow {
  std::string_view FText;
  bool FAccepted;
  // The limit after the read. In a refused row this is the default of 64, since nothing may have
  // changed.
  std::int64_t FMaxNameBytes;
  const char* FWhy;
};

// The server's own keys are read more strictly than SoftVersion: a leading blank and a $ are
// accepted there but refused here. In the last row 32 is valid by itself, yet the bad MemoryBudget
// after it means that 64 stays in force.
const TLimitRow kLimitRows[] = {
    {"", true, 64, "no key keeps the default"},
    {"MaxNameBytes=\r\n", true, 64, "an empty value keeps the default"},
    {"maxnamebytes=32\r\n", true, 32, "keys are found without regard to case"},
    {"MaxNameBytes=1\r\n", true, 1, "the smallest value"},
    {"MaxNameBytes=4096\r\n", true, 4096, "the largest value"},
    {"MaxNameBytes=0\r\n", false, 64, "below the range"},
    {"MaxNameBytes=4097\r\n", false, 64, "above the range"},
    {"MaxNameBytes=-5\r\n", false, 64, "negative"},
    {"MaxNameBytes= 32\r\n", false, 64, "a blank before the number"},
    {"MaxNameBytes=32 \r\n", false, 64, "a blank after the number"},
    {"MaxNameBytes=$20\r\n", false, 64, "hexadecimal is not taken for the server's own keys"},
    {"MaxNameBytes=99999999999999999999\r\n", false, 64, "past 64 bits"},
    {"MaxNameBytes=32\r\nMemoryBudget=1024\r\n", false, 64, "one bad key leaves every limit as it was"},
};

TEST(SettingsFile, LimitsAreReadWholeOrNotAtAllAndNameTheBadKey) {
  for (const auto& row : kLimitRows) {
    SCOPED_TRACE(row.FWhy);
    TLimits limits;
    const auto lines = SplitSettingsLines(row.FText);
    if (row.FAccepted) {
      EXPECT_NO_THROW(ReadLimits(lines, limits));
    } else {
      try {
        ReadLimits(lines, limits);
        // Records the failure and goes on, so the comparison after the branches still runs for
        // this row.
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& error) {
        // The message has to name the key that is wrong, not the first one in the text. Only the
        // last row contains MemoryBudget, and there MaxNameBytes is valid.
        EXPECT_NE(std::string(error.what()).find(row.FText.find("MemoryBudget") != std::string_view::npos ? "MemoryBudget" : "MaxNameBytes"),
                  std::string::npos)
            << error.what();
      }
    }
    EXPECT_EQ(limits.FMaxNameBytes, row.FMaxNameBytes);
  }
}

// The keys whose ranges are not plain counts: each value at its edges, read and saved back.
TEST(SettingsFile, TunedKeysTakeTheirRangeAndAreSavedOffTheirDefault) {
  struct TRow {
    std::string_view FKey;
    // Also used as the exact text that a save should give, so an accepted value has to be written
    // with the key's own upper and lower case and a closing CR LF.
    std::string_view FText;
    bool FAccepted;
    std::int64_t FValue;
    const char* FWhy;
  };
  const TRow rows[] = {
      {"StatusCoalesceMs", "", true, 500, "the default: half a second"},
      {"StatusCoalesceMs", "StatusCoalesceMs=0\r\n", true, 0, "0 turns coalescing off"},
      {"StatusCoalesceMs", "StatusCoalesceMs=60000\r\n", true, 60000, "a minute at most"},
      {"StatusCoalesceMs", "StatusCoalesceMs=60001\r\n", false, 500, "past a minute"},
      {"StatusCoalesceMs", "StatusCoalesceMs=-1\r\n", false, 500, "negative"},
      {"StatusBytesPerSecond", "", true, 32768, "the default: 32 KiB a second"},
      {"StatusBytesPerSecond", "StatusBytesPerSecond=1024\r\n", true, 1024, "1 KiB a second at least"},
      {"StatusBytesPerSecond", "StatusBytesPerSecond=1073741824\r\n", true, 1 << 30, "1 GiB a second at most"},
      {"StatusBytesPerSecond", "StatusBytesPerSecond=1023\r\n", false, 32768, "below 1 KiB a list of a few users would wait seconds"},
      {"StatusBytesPerSecond", "StatusBytesPerSecond=1073741825\r\n", false, 32768, "past the range"},
      {"ConnectRate", "", true, 10, "the default: ten a second"},
      {"ConnectRate", "ConnectRate=1\r\n", true, 1, "one a second at least"},
      {"ConnectRate", "ConnectRate=100000\r\n", true, 100000, "the largest"},
      {"ConnectRate", "ConnectRate=0\r\n", false, 10, "0 would refuse every connection"},
      {"ConnectRate", "ConnectRate=100001\r\n", false, 10, "past the range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.FWhy);
    // The result is dereferenced without a check, so the FKey of a row has to be present in
    // kLimitKeys.
    const TLimitKey& key = *std::find_if(std::begin(kLimitKeys), std::end(kLimitKeys), [&](const TLimitKey& k) { return k.FKey == row.FKey; });
    TLimits limits;
    if (row.FAccepted) {
      EXPECT_NO_THROW(ReadLimits(SplitSettingsLines(row.FText), limits));
    } else {
      try {
        ReadLimits(SplitSettingsLines(row.FText), limits);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(row.FKey), std::string::npos) << error.what();
      }
    }
    // FField is a pointer to a member, which lets one loop check a different limit in each row.
    EXPECT_EQ(limits.*key.FField, row.FValue);
    // A limit equal to its default is written as nothing. ConnectRate=1 comes back as its own
    // line, while ConnectRate=0 is refused, leaves the default of 10 and so gives an empty text.
    EXPECT_EQ(BuildLimitsText(limits), row.FValue == TLimits{}.*key.FField ? "" : std::string(row.FText));
  }
}

TEST(SettingsFile, LogRetentionDaysKeepsEverythingByDefaultAndTakesUpToACentury) {
  struct TRow {
    std::string_view FText;
    bool FAccepted;
    std::int64_t FValue;
    const char* FWhy;
  };
  // The upper limit is 100 times 365 days, which makes 36500 the last value accepted. The refused
  // rows expect 0, the default they started from.
  const TRow rows[] = {
      {"", true, 0, "the default keeps every log"},
      {"LogRetentionDays=90\r\n", true, 90, "the packaged value"},
      {"LogRetentionDays=36500\r\n", true, 36500, "a century at most"},
      {"LogRetentionDays=36501\r\n", false, 0, "past a century"},
      {"LogRetentionDays=-1\r\n", false, 0, "negative would delete today's files"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.FWhy);
    TLimits limits;
    if (row.FAccepted) {
      EXPECT_NO_THROW(ReadLimits(SplitSettingsLines(row.FText), limits));
    } else {
      EXPECT_THROW(ReadLimits(SplitSettingsLines(row.FText), limits), std::runtime_error);
    }
    EXPECT_EQ(limits.FLogRetentionDays, row.FValue);
    EXPECT_EQ(BuildLimitsText(limits), row.FValue == 0 ? "" : std::string(row.FText));
  }
}

TEST(SettingsFile, ASaveKeepsTheLimitsThatDifferFromTheirDefaults) {
  TSettings settings = StartupValues();
  settings.FSoftVersion = 3;
  EXPECT_EQ(BuildSettingsText(settings), "SoftVersion=3\r\nDNSFlag=True\r\nCharLimit=160\r\nAutoServer=False\r\nServerAutoIP=False\r\n")
      << "defaults add no line";
  settings.FLimits.FLoginTimeout = 5;
  // This is 4294967296, one more than 32 bits can hold, so it shows that the limit is stored,
  // written and read with 64 bits. The cast has to come before the shift, because shifting a
  // 32-bit int by 32 is undefined.
  settings.FLimits.FMemoryBudget = std::int64_t{1} << 32;
  settings.FLimits.FConnectRate = 50;
  const std::string text = BuildSettingsText(settings);
  // The limits follow the last of the ordinary settings, and those still at their defaults leave
  // no gap or empty line between them.
  EXPECT_TRUE(text.ends_with("ServerAutoIP=False\r\nLoginTimeout=5\r\nMemoryBudget=4294967296\r\nConnectRate=50\r\n")) << text;
  TSettings read = StartupValues();
  ReadSettingsText(text, read);
  EXPECT_TRUE(read.FLimits == settings.FLimits);
}

TEST(SettingsFile, OperatorNameDefaultsToKanrishaIsKeptBySaveAndMustStandBareInAField) {
  TSettings settings = StartupValues();
  ReadSettingsText("SoftVersion=3\r\n", settings);
  EXPECT_EQ(settings.FOperatorName, "\x8a\xc7\x97\x9d\x8e\xd2");
  EXPECT_EQ(BuildSettingsText(settings).find("OperatorName"), std::string::npos) << "the default adds no line";
  ReadSettingsText("SoftVersion=3\r\nOperatorName=\r\n", settings);
  EXPECT_EQ(settings.FOperatorName, "\x8a\xc7\x97\x9d\x8e\xd2") << "empty is the default";
  ReadSettingsText("SoftVersion=3\r\noperatorname=\x83\x4b\x83\x43\x83\x68\r\n", settings);
  EXPECT_EQ(settings.FOperatorName, "\x83\x4b\x83\x43\x83\x68");
  TSettings read = StartupValues();
  ReadSettingsText(BuildSettingsText(settings), read);
  EXPECT_EQ(read.FOperatorName, settings.FOperatorName);
  // A comma, a blank and a quote are refused inside the name, "Admin" is refused as a whole, and
  // the last text is 33 bytes long, one past the limit.
  for (std::string_view bad : {"Op,Name"sv, "Op Name"sv, "Op\"Name"sv, "Admin"sv, "123456789012345678901234567890123"sv}) {
    TSettings refused = StartupValues();
    EXPECT_THROW(ReadSettingsText("SoftVersion=3\r\nOperatorName=" + std::string(bad) + "\r\n", refused), std::runtime_error) << bad;
    // Unlike a bad limit among the limits, a bad name does not undo what was read before it, so
    // after the exception the settings are partly changed.
    EXPECT_EQ(refused.FSoftVersion, 3) << "the version was read before: " << bad;
  }
  // Exactly 32 bytes, the longest name accepted. Together with the refused 33 this fixes the edge.
  TSettings longest = StartupValues();
  ReadSettingsText("SoftVersion=3\r\nOperatorName=12345678901234567890123456789012\r\n", longest);
  EXPECT_EQ(longest.FOperatorName.size(), 32u);
}

}  // namespace

namespace {

struct TMetricsAddressRow {
  std::string_view FText;
  std::string_view FRead;
  // The line that a save must add for the address, or empty if it must add none.
  std::string_view FWritten;
  const char* FWhy;
};

// Unlike the limits, a key given empty differs from a missing key: it turns the listener off.
const TMetricsAddressRow kMetricsAddressRows[] = {
    {"", "127.0.0.1:5725", "", "no key: the default, which a save leaves out"},
    {"MetricsAddress=\r\n", "", "MetricsAddress=\r\n", "empty: off, and a save keeps it off"},
    {"metricsaddress=10.0.0.5:9100\r\n", "10.0.0.5:9100", "MetricsAddress=10.0.0.5:9100\r\n", "another address, key in any case"},
    {"MetricsAddress=127.0.0.1:5725\r\n", "127.0.0.1:5725", "", "the default given: nothing to save"},
    {"MetricsAddress=nowhere\r\n", "nowhere", "MetricsAddress=nowhere\r\n", "read as it stands; start-up checks it"},
};

TEST(SettingsFile, MetricsAddressTellsAnEmptyKeyFromAMissingOne) {
  for (const auto& row : kMetricsAddressRows) {
    SCOPED_TRACE(row.FWhy);
    TSettings settings = StartupValues();
    // A value that no row expects, so a read that skipped the field when the key is missing would
    // be noticed.
    settings.FMetricsAddress = "stale";
    // No function for checking addresses is passed to this read, so even "nowhere" is stored as it
    // stands.
    ReadSettingsText("SoftVersion=0\r\n" + std::string(row.FText), settings);
    EXPECT_EQ(settings.FMetricsAddress, row.FRead);
    const std::string text = BuildSettingsText(settings);
    // The line before is part of the comparison on purpose. Every text ends with an empty string,
    // so a row with an empty FWritten would otherwise pass even if an address line had been
    // written.
    EXPECT_TRUE(text.ends_with("ServerAutoIP=False\r\n" + std::string(row.FWritten))) << text;
    TSettings readBack = StartupValues();
    ReadSettingsText(text, readBack);
    // Covers the rows without a written line as well: the missing key has to bring the default
    // back, and the empty key has to stay empty.
    EXPECT_EQ(readBack.FMetricsAddress, row.FRead);
  }
}

}  // namespace
