/*
 * Checks the settings dialog's logic by building a TSettingForm on a TSettings, writing to its
 * control fields and confirming through SetOKButtonClick with a save callback. Confirming has
 * three stages that the tests pin down: the registration checks, which leave the settings
 * untouched when one fails, then the copying of controls into the settings, then the save.
 * TAddressSource replaces the lookup of the host's address and TConfirmation the save, so that
 * both can be counted. The last tests cover the file a save writes and the cutting of text to its
 * first line.
 */
#include "config/IntegerConversion.h"
#include "config/SettingForm.h"
#include "config/SettingFormTexts.h"
#include "config/SettingsFile.h"
#include "config/Texts.h"
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The file text expected in ConfirmationWritesTheSettingsFile spells this address out, so the two
// must change together.
constexpr const char* kAddress = "192.0.2.7";
// 全 — one full-width character, two bytes.
constexpr std::string_view kFullWidth = "\x91\x53";

// The count is of repetitions, not bytes: 30 times kFullWidth gives 60 bytes. A count of zero or
// less gives an empty string.
std::string Repeat(std::string_view text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i)
    result += text;
  return result;
}

TSettings StartupValues() {
  TSettings settings;
  SetStartupValues(settings);
  return settings;
}

// Registration is on and every box it requires is filled, so a form opened on these values passes
// the checks until a test breaks one. The automatic address is off, which keeps the stored name in
// the box and the address source uncalled.
TSettings Full() {
  TSettings s;
  s.FSoftVersion = -12;
  s.FDNSFlag = false;
  s.FCharLimit = 40;
  s.FAutoServer = true;
  s.FServerName = "host.example";
  s.FServerAdminName = "\x8a\xc7";
  s.FServerAdminMail = "a@b";
  s.FServerAdminHP = "http://hp/";
  s.FServerAutoIP = false;
  s.FServerComment = "hello";
  s.FServerCGI = "http://d.example/auto_server.cgi";
  return s;
}

/// Counts the lookups of the host's own address.
struct TAddressSource {
  std::string FAddress = kAddress;
  int FCalls = 0;
  // The returned function holds a pointer to this object, so the source must outlive the form. In
  // return, a later change to FAddress reaches a form that is already open.
  TSettingForm::TGetLocalIPAddress Function() {
    return [this] {
      ++FCalls;
      return FAddress;
    };
  }
};

/// A confirmation with a save that records the settings it saw.
struct TConfirmation {
  int FSaves = 0;
  // A copy taken inside the callback, so it shows what the settings held when the save ran and not
  // what they hold after the click.
  TSettings FSaved;
  // Both captures are by reference, which also lets the callback see the values just applied to
  // settings. An exception from the click passes through to the caller.
  TSettingForm::TOKResult Press(TSettingForm& form, TSettings& settings) {
    return form.SetOKButtonClick(settings, [&] {
      ++FSaves;
      FSaved = settings;
    });
  }
};

// The fixed text returned when nothing is thrown keeps a missing error from passing for an empty
// message. Only std::exception and its descendants are caught; anything else escapes and fails the
// test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(SettingForm, OpensOnTheSettingsAsTheyAreNow) {
  TAddressSource source;
  TSettingForm first(StartupValues(), source.Function());
  EXPECT_EQ(first.FSoftVersionEdit, "0");
  EXPECT_TRUE(first.FDNSCheckBox);
  EXPECT_EQ(first.FCharactorCountEdit, "160");
  EXPECT_FALSE(first.FAutoServerCheckBox);
  EXPECT_EQ(first.FServerCGIEdit, "");
  EXPECT_EQ(first.FServerNameEdit, "");
  EXPECT_TRUE(first.FServerNameEditEnabled);
  EXPECT_FALSE(first.FAutoIPCheckBox);
  EXPECT_EQ(source.FCalls, 0) << "the address is looked up only with the automatic address on";

  TSettingForm full(Full(), source.Function());
  EXPECT_EQ(full.FSoftVersionEdit, "-12");
  EXPECT_FALSE(full.FDNSCheckBox);
  EXPECT_EQ(full.FCharactorCountEdit, "40");
  EXPECT_TRUE(full.FAutoServerCheckBox);
  EXPECT_EQ(full.FServerNameEdit, "host.example");
  EXPECT_TRUE(full.FServerNameEditEnabled);
  EXPECT_EQ(full.FServerAdminEdit, "\x8a\xc7");
  EXPECT_EQ(full.FServerAdminMailEdit, "a@b");
  EXPECT_EQ(full.FServerAdminHPEdit, "http://hp/");
  EXPECT_EQ(full.FServerCommentEdit, "hello");
  EXPECT_EQ(full.FServerCGIEdit, "http://d.example/auto_server.cgi");

  TSettings automatic = Full();
  automatic.FServerAutoIP = true;
  TSettingForm detected(automatic, source.Function());
  EXPECT_TRUE(detected.FAutoIPCheckBox);
  EXPECT_EQ(detected.FServerNameEdit, kAddress) << "the host's address, not the stored name";
  EXPECT_FALSE(detected.FServerNameEditEnabled);
}

TEST(SettingForm, AutomaticAddressFillsAndGreysTheNameBox) {
  TAddressSource source;
  TSettingForm form(Full(), source.Function());
  form.SetAutoIPCheckBox(true);
  EXPECT_EQ(form.FServerNameEdit, kAddress);
  EXPECT_FALSE(form.FServerNameEditEnabled);

  form.SetAutoIPCheckBox(false);
  EXPECT_EQ(form.FServerNameEdit, kAddress) << "unchecking leaves the detected address";
  EXPECT_TRUE(form.FServerNameEditEnabled);

  form.FServerNameEdit = "typed";
  // Compared with a snapshot, not a fixed number, because the first check of the box has already
  // caused a lookup.
  int calls = source.FCalls;
  form.SetAutoIPCheckBox(false);
  EXPECT_EQ(source.FCalls, calls) << "no change of state, no click";
  // A different address is what proves the next check asks the source again: a remembered result
  // would still give kAddress.
  source.FAddress = "198.51.100.1";
  form.SetAutoIPCheckBox(true);
  EXPECT_EQ(form.FServerNameEdit, "198.51.100.1") << "checking again looks the address up again";

  TSettings settings = StartupValues();
  TConfirmation ok;
  EXPECT_TRUE(ok.Press(form, settings).FClose);
  EXPECT_EQ(settings.FServerName, "198.51.100.1") << "the disabled box's text is stored";
  EXPECT_TRUE(settings.FServerAutoIP);
}

TEST(SettingForm, NoAddressFoundKeepsFailingUntilANameIsTyped) {
  TAddressSource source;
  // An empty string from the source is how a lookup that found nothing looks to the form.
  source.FAddress.clear();
  TSettings settings = Full();
  settings.FServerAutoIP = true;
  TSettingForm form(settings, source.Function());
  EXPECT_EQ(form.FServerNameEdit, "");
  EXPECT_FALSE(form.FServerNameEditEnabled);

  TConfirmation ok;
  auto result = ok.Press(form, settings);
  EXPECT_EQ(result.FMessages, std::vector<std::string_view>{kNoServerNameMessage});
  EXPECT_FALSE(result.FClose);

  // The settings still ask for the automatic address, since the refused confirmation applied
  // nothing. Unchecking the box is what lets a typed name replace the empty result.
  form.SetAutoIPCheckBox(false);
  form.FServerNameEdit = "typed.example";
  EXPECT_TRUE(ok.Press(form, settings).FClose);
  EXPECT_EQ(settings.FServerName, "typed.example");
  EXPECT_FALSE(settings.FServerAutoIP);
}

// One edit made to a form opened on Full(), with the messages it must lead to. FEdit is a plain
// function pointer, so the lambdas in the table cannot capture. An empty FMessages means that the
// form must close and save.
struct TCheckRow {
  void (*FEdit)(TSettingForm&);
  std::vector<std::string_view> FMessages;
  const char* FWhy;
};

const TCheckRow kCheckRows[] = {
    {[](TSettingForm&) {}, {}, "every required box filled"},
    {[](TSettingForm& f) {
       f.FServerCGIEdit.clear();
       f.FServerAdminEdit.clear();
       f.FServerNameEdit.clear();
       f.FServerCommentEdit = std::string(61, 'c');
     },
     {kNoServerCGIMessage, kNoAdminNameMessage, kNoServerNameMessage, kCommentTooLongMessage},
     "all four fail, in the order of the checks"},
    {[](TSettingForm& f) { f.FServerCGIEdit.clear(); }, {kNoServerCGIMessage}, "no script address"},
    {[](TSettingForm& f) { f.FServerAdminEdit.clear(); }, {kNoAdminNameMessage}, "no administrator"},
    {[](TSettingForm& f) { f.FServerNameEdit.clear(); }, {kNoServerNameMessage}, "no server name"},
    {[](TSettingForm& f) {
       // The two broken boxes are not neighbours in the order of the checks, which shows that a
       // failed check does not end the run and a passed one adds no message.
       f.FServerAdminEdit.clear();
       f.FServerCommentEdit = std::string(61, 'c');
     },
     {kNoAdminNameMessage, kCommentTooLongMessage}, "two of the four"},
    {[](TSettingForm& f) { f.FServerCommentEdit = std::string(60, 'c'); }, {}, "60 single-byte characters fit"},
    {[](TSettingForm& f) { f.FServerCommentEdit = std::string(61, 'c'); }, {kCommentTooLongMessage},
     "61 single-byte characters do not"},
    {[](TSettingForm& f) { f.FServerCommentEdit = Repeat(kFullWidth, 30); }, {}, "30 full-width characters fit"},
    {[](TSettingForm& f) { f.FServerCommentEdit = Repeat(kFullWidth, 31); }, {kCommentTooLongMessage},
     "31 full-width characters (62 bytes) do not"},
    {[](TSettingForm& f) { f.FServerCommentEdit = Repeat(kFullWidth, 30) + "c"; }, {kCommentTooLongMessage},
     "30 full-width and one single-byte: 61 bytes"},
    {[](TSettingForm& f) {
       f.FServerCGIEdit = " ";
       f.FServerAdminEdit = " ";
       f.FServerNameEdit = "  ";
     },
     {}, "blanks count as filled"},
    {[](TSettingForm& f) {
       // The boxes are as bad as in the row where all four fail, with a comment of 100 bytes, so
       // only the cleared check box can explain the acceptance. The long comment is then stored as
       // it stands.
       f.FAutoServerCheckBox = false;
       f.FServerCGIEdit.clear();
       f.FServerAdminEdit.clear();
       f.FServerNameEdit.clear();
       f.FServerCommentEdit = std::string(100, 'c');
     },
     {}, "registration off: nothing is checked"},
};

TEST(SettingForm, ChecksRunOnlyWithRegistrationAndStopTheApply) {
  for (const auto& row : kCheckRows) {
    SCOPED_TRACE(row.FWhy);
    TAddressSource source;
    TSettingForm form(Full(), source.Function());
    // 5 is neither the -12 of Full() nor the 0 of the start-up values, so finding it in the
    // settings can only come from the apply.
    form.FSoftVersionEdit = "5";
    row.FEdit(form);
    // Starts from other values than the form was opened on. If both were Full(), an apply that
    // should not have happened would change little and could go unnoticed.
    TSettings settings = StartupValues();
    TConfirmation ok;
    auto result = ok.Press(form, settings);
    EXPECT_EQ(result.FMessages, row.FMessages);
    if (row.FMessages.empty()) {
      EXPECT_TRUE(result.FClose);
      EXPECT_EQ(ok.FSaves, 1);
      EXPECT_EQ(settings.FSoftVersion, 5);
      EXPECT_EQ(settings.FServerComment, form.FServerCommentEdit);
    } else {
      EXPECT_FALSE(result.FClose);
      EXPECT_EQ(ok.FSaves, 0);
      EXPECT_TRUE(settings == StartupValues()) << "nothing applied";
    }
  }
}

TEST(SettingForm, AppliesEveryControlBeforeSaving) {
  TAddressSource source;
  TSettingForm form(StartupValues(), source.Function());
  // A leading blank and a $ for hexadecimal are both accepted in the version box: hexadecimal 10
  // is the 16 expected below.
  form.FSoftVersionEdit = " $10";
  form.FDNSCheckBox = false;
  form.FCharactorCountEdit = "-1";
  form.FAutoServerCheckBox = true;
  form.FServerCGIEdit = "http://d.example/auto_server.cgi";
  form.FServerNameEdit = "host";
  form.FServerAdminEdit = "admin";
  form.FServerAdminMailEdit = "mail";
  form.FServerAdminHPEdit = "hp";
  form.FServerCommentEdit = "a=b";
  TSettings settings = StartupValues();
  TConfirmation ok;
  auto result = ok.Press(form, settings);
  EXPECT_TRUE(result.FClose);
  EXPECT_TRUE(result.FMessages.empty());

  // Begins from a plain TSettings, not from the start-up values. The two differ only in FDNSFlag
  // and FCharLimit, and both are assigned here.
  TSettings expected;
  expected.FSoftVersion = 16;
  expected.FDNSFlag = false;
  expected.FCharLimit = -1;
  expected.FAutoServer = true;
  expected.FServerCGI = "http://d.example/auto_server.cgi";
  expected.FServerName = "host";
  expected.FServerAdminName = "admin";
  expected.FServerAdminMail = "mail";
  expected.FServerAdminHP = "hp";
  expected.FServerComment = "a=b";
  EXPECT_TRUE(settings == expected);
  EXPECT_EQ(ok.FSaves, 1);
  EXPECT_TRUE(ok.FSaved == expected) << "the save sees every applied value";
}

TEST(SettingForm, ConversionErrorsLeaveWithTheFieldsBeforeThemApplied) {
  TAddressSource source;
  TSettingForm form(Full(), source.Function());
  // This box and the comment differ from Full() as markers on either side of the limit: the first
  // is applied before the limit is converted, the second would come after it.
  form.FDNSCheckBox = true;
  form.FServerCommentEdit = "new";

  form.FSoftVersionEdit = "";
  TSettings settings = Full();
  TConfirmation ok;
  EXPECT_EQ(ErrorOf([&] { ok.Press(form, settings); }), FormatText(kNotAnInteger, ""));
  EXPECT_TRUE(settings == Full()) << "empty version box: nothing applied";

  form.FSoftVersionEdit = "8";
  form.FCharactorCountEdit = "abc";
  EXPECT_EQ(ErrorOf([&] { ok.Press(form, settings); }), FormatText(kNotAnInteger, "abc"));
  // The version is converted and stored, then reverse lookup, and then "abc" throws. The comment
  // therefore stays "hello" although the form holds "new", and nothing is rolled back.
  TSettings expected = Full();
  expected.FSoftVersion = 8;
  expected.FDNSFlag = true;
  EXPECT_TRUE(settings == expected) << "version and reverse lookup in force, the rest not";
  EXPECT_EQ(ok.FSaves, 0);
}

TEST(SettingForm, SaveErrorLeavesAfterEverythingWasApplied) {
  TAddressSource source;
  TSettingForm form(Full(), source.Function());
  form.FServerCommentEdit = "last";
  // Starting from the start-up values means that each field in which Full() differs has to be
  // copied from the form for the final comparison to hold.
  TSettings settings = StartupValues();
  EXPECT_EQ(ErrorOf([&] { form.SetOKButtonClick(settings, [] { throw std::runtime_error("cannot create"); }); }),
            "cannot create");
  TSettings expected = Full();
  expected.FServerComment = "last";
  EXPECT_TRUE(settings == expected);
}

// Binary mode keeps the CR LF pairs as they are on disk, which the expected text spells out. A
// file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(SettingForm, ConfirmationWritesTheSettingsFile) {
  TServerFixture server;
  auto& main = server.Form();
  SetStartupValues(server.Probe().Settings());
  // Has to be set before the form is built: the constructor then looks the address up, and the
  // confirmation stores it as the ServerName seen in the file.
  server.Probe().Settings().FServerAutoIP = true;
  // Not in the dialog, yet kept by its save: an emptied metrics address stays off.
  server.Probe().Settings().FMetricsAddress.clear();
  TAddressSource source;
  TSettingForm form(server.Probe().Settings(), source.Function());
  form.FSoftVersionEdit = "2";
  // An empty limit box is taken as 0, while an empty version box is a conversion error. It also
  // differs from an empty CharLimit in the file, which keeps 160.
  form.FCharactorCountEdit.clear();
  auto result = form.SetOKButtonClick(server.Probe().Settings(), [&] { main.SaveSettings(); });
  EXPECT_TRUE(result.FClose);
  EXPECT_EQ(server.Probe().Settings().FCharLimit, 0) << "empty limit box: no limit";
  EXPECT_EQ(ReadFile(main.SettingsPath()),
            "SoftVersion=2\r\nDNSFlag=True\r\nCharLimit=0\r\nAutoServer=False\r\nServerName=192.0.2.7\r\n"
            "ServerAutoIP=True\r\nMetricsAddress=\r\n");
}

struct TOneLineRow {
  std::string_view FText;
  std::string_view FExpected;
  const char* FWhy;
};

TEST(SettingForm, OneLineTextKeepsTheFirstLine) {
  using namespace std::literals;
  // CR, LF and NUL are the bytes that end a line or the whole text when the settings file is read.
  // Without the cut, the second row's value would add a ServerName line of its own to the file.
  const TOneLineRow rows[] = {
      {"plain", "plain", "no break"},
      {"a\r\nServerName=x", "a", "CR LF"},
      {"a\nb", "a", "LF"},
      {"a\rb", "a", "CR"},
      {"a\0b"sv, "a", "NUL"},
      {"\r\nb", "", "break first"},
      {"\x83\x41 =", "\x83\x41 =", "Shift-JIS, blanks and = kept"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(TSettingForm::OneLineText(row.FText), row.FExpected);
  }
}

}  // namespace
