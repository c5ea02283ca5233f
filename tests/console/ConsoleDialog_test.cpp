/*
 * Drives the settings dialog through a console page's WebSocket and checks both ends: the JSON the
 * page receives, and the server's settings, form and settings file. SetUp gives the settings known
 * values, copies them, attaches a page and then opens the dialog, whose opening message supplies
 * the fields a test edits and sends back. Answers are read with NextOf, which skips messages of
 * other types. A refused or cancelled dialog has to leave the settings equal to the copy and no
 * file on disk.
 */
#include "config/SettingForm.h"
#include "config/SettingFormTexts.h"
#include "console/ConsoleWire.h"
#include "console/TextCodec.h"
#include "directory/ServerStatus.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

/// The settings dialog as the console page drives it.
class ConsoleDialog : public ConsoleWire {
protected:
  void SetUp() override {
    // Has to run first: Attach below needs the port and the session cookie that the base stores.
    ConsoleWire::SetUp();
    TSettings& settings = FServer.Probe().Settings();
    settings.FSoftVersion = 7;
    settings.FCharLimit = 40;
    settings.FServerName = "host.example";
    settings.FServerAdminName = "\x8a\xc7\x97\x9d";  // 管理
    settings.FServerComment = "hello";
    // Copied after the last assignment, so SettingsUnchanged compares with the values the dialog
    // opens on.
    FBefore = settings;
    // Attached before the dialog opens, so that the dialog arrives as a message of its own and not
    // inside the hello, which Attach reads and drops.
    FPage = Attach();
    // The callback counts closings, so a test can tell one close from none or from two.
    FServer.RunEvent([&] { FServer.Form().SettingButtonClick([this] { ++FClosed; }); });
    FOpened = NextOf(*FPage, "dialog");
  }

  /// The fields as the page sends them, starting from what the dialog opened with.
  json::object Fields() { return FOpened["fields"].as_object(); }

  // Sends without waiting for an answer; the caller reads that with NextOf.
  void Ok(const json::object& fields) { Command(*FPage, {{"t", "dialog.ok"}, {"fields", fields}}); }

  // Compares just the settings listed here; a new dialog setting needs its own term to be covered.
  bool SettingsUnchanged() {
    const TSettings& now = FServer.Probe().Settings();
    return now.FSoftVersion == FBefore.FSoftVersion && now.FDNSFlag == FBefore.FDNSFlag && now.FCharLimit == FBefore.FCharLimit &&
           now.FAutoServer == FBefore.FAutoServer && now.FServerName == FBefore.FServerName &&
           now.FServerAdminName == FBefore.FServerAdminName && now.FServerComment == FBefore.FServerComment &&
           now.FServerCGI == FBefore.FServerCGI;
  }

  bool FileWritten() { return std::filesystem::exists(FServer.Form().SettingsPath()); }

  // Settings and message texts are held in Shift_JIS while the page speaks UTF-8, so expected
  // values pass through this codec.
  TTextCodec FCodec;
  TSettings FBefore;
  std::unique_ptr<TConsoleClient> FPage;
  json::object FOpened;
  int FClosed = 0;
};

TEST_F(ConsoleDialog, OpensOnTheSettingsAndCancelChangesNothing) {
  ASSERT_EQ(Str(FOpened["t"]), "dialog");
  EXPECT_EQ(FOpened["open"], true);
  json::object fields = Fields();
  // A field missing from the message reads as null, which Str turns into a text that matches
  // nothing, so the check fails without throwing.
  EXPECT_EQ(Str(fields["SoftVersionEdit"]), "7");
  EXPECT_EQ(Str(fields["CharactorCountEdit"]), "40");
  EXPECT_EQ(Str(fields["ServerNameEdit"]), "host.example");
  EXPECT_EQ(Str(fields["ServerAdminEdit"]), "管理");
  EXPECT_EQ(FOpened["nameEnabled"], true);

  // A page that opens now finds the dialog open, as the first start needs.
  json::object hello;
  auto late = Attach(&hello);
  EXPECT_EQ(Str(hello["dialog"].as_object()["fields"].as_object()["ServerCommentEdit"]), "hello");

  // The console window takes no input meanwhile.
  Command(*FPage, {{"t", "reloadDeny"}});
  // Silence shows the command was ignored: with no dialog open, reloadDeny is answered by a
  // message even when there is no file.
  EXPECT_TRUE(NextOf(*FPage, "message", 300ms).empty());

  Command(*FPage, {{"t", "dialog.cancel"}});
  json::object closed = NextOf(*FPage, "dialog");
  EXPECT_EQ(closed["open"], false);
  EXPECT_EQ(FClosed, 1);
  EXPECT_EQ(FServer.Form().SettingForm(), nullptr);
  EXPECT_TRUE(SettingsUnchanged());
  EXPECT_FALSE(FileWritten());
}

TEST_F(ConsoleDialog, FailedChecksShowOneMessageEachInOrderAndApplyNothing) {
  json::object fields = Fields();
  // With this box ticked and the four edits below, one OK fails four checks at once.
  fields["AutoServerCheckBox"] = true;
  fields["ServerCGIEdit"] = "";
  fields["ServerAdminEdit"] = "";
  fields["ServerNameEdit"] = "";
  fields["ServerCommentEdit"] = std::string(61, 'c');
  Ok(fields);
  // The list is in the order the checks report. NextOf returns the next "message" each time, so a
  // missing, doubled or swapped one fails here.
  for (std::string_view expected : {kNoServerCGIMessage, kNoAdminNameMessage, kNoServerNameMessage, kCommentTooLongMessage})
    EXPECT_EQ(Str(NextOf(*FPage, "message")["text"]), FCodec.ToUtf8(expected));
  EXPECT_NE(FServer.Form().SettingForm(), nullptr) << "the dialog stays open";
  EXPECT_EQ(FClosed, 0);
  EXPECT_TRUE(SettingsUnchanged());
  EXPECT_FALSE(FileWritten());
}

TEST_F(ConsoleDialog, AnEmptyVersionBoxIsTheIntegerErrorShownEveryTime) {
  json::object fields = Fields();
  fields["SoftVersionEdit"] = "";
  // The operator's own mistake, twice within the clients' error window: shown both times.
  for (int i = 0; i < 2; ++i) {
    // The same open dialog takes the second OK; the first failure neither closes it nor silences
    // the repeat.
    Ok(fields);
    EXPECT_EQ(Str(NextOf(*FPage, "message")["text"]), "'' は整数ではありません") << i;
  }
  EXPECT_NE(FServer.Form().SettingForm(), nullptr);
  EXPECT_TRUE(SettingsUnchanged());
  EXPECT_FALSE(FileWritten());
  // The page is still heard after its command failed.
  Command(*FPage, {{"t", "dialog.cancel"}});
  EXPECT_EQ(NextOf(*FPage, "dialog")["open"], false);
}

TEST_F(ConsoleDialog, OkAppliesWritesTheFileAndCloses) {
  json::object fields = Fields();
  fields["SoftVersionEdit"] = "12";
  // An empty count box is accepted and becomes 0, unlike the empty version box, which is an error.
  fields["CharactorCountEdit"] = "";
  fields["ServerAdminEdit"] = "新しい管理人";
  fields["ServerCommentEdit"] = "ようこそ～";
  Ok(fields);
  // Waiting for the close message first means the OK has been handled before the settings and the
  // file are read.
  EXPECT_EQ(NextOf(*FPage, "dialog")["open"], false);
  EXPECT_EQ(FClosed, 1);
  const TSettings& now = FServer.Probe().Settings();
  EXPECT_EQ(now.FSoftVersion, 12);
  EXPECT_EQ(now.FCharLimit, 0);
  EXPECT_EQ(now.FServerAdminName, FCodec.ToShiftJis("新しい管理人"));
  std::ostringstream file;
  // Read in binary, because the text is searched for as raw Shift_JIS bytes.
  file << std::ifstream(FServer.Form().SettingsPath(), std::ios::binary).rdbuf();
  EXPECT_NE(file.str().find(FCodec.ToShiftJis("ようこそ～")), std::string::npos);
  EXPECT_NE(file.str().find("CharLimit=0"), std::string::npos);
}

TEST_F(ConsoleDialog, ACharacterTheSettingsCannotHoldAppliesNothing) {
  json::object fields = Fields();
  // A valid change in the same OK: if fields were applied one by one, 99 would show up in the
  // settings.
  fields["SoftVersionEdit"] = "99";
  // The four bytes are one emoji, U+1F389, which Shift_JIS has no code for. The answer names the
  // field and gives back that one character, not the whole comment.
  fields["ServerCommentEdit"] = "party \xf0\x9f\x8e\x89";
  Ok(fields);
  json::object answer = NextOf(*FPage, "unencodable");
  EXPECT_EQ(Str(answer["field"]), "ServerCommentEdit");
  EXPECT_EQ(Str(answer["char"]), "\xf0\x9f\x8e\x89");
  EXPECT_NE(FServer.Form().SettingForm(), nullptr);
  EXPECT_TRUE(SettingsUnchanged());
  EXPECT_FALSE(FileWritten());
}

TEST_F(ConsoleDialog, AutomaticAddressFillsAndGreysTheNameBoxAndUncheckingLeavesIt) {
  json::object fields = Fields();
  fields["AutoIPCheckBox"] = true;
  Command(*FPage, {{"t", "dialog.autoIP"}, {"fields", fields}});
  json::object checked = NextOf(*FPage, "nameBox");
  EXPECT_EQ(checked["enabled"], false);
  // Asks the same function the address comes from, so the test does not depend on the machine's
  // network.
  EXPECT_EQ(Str(checked["text"]), FCodec.ToUtf8(TServerStatus::GetLocalIPAddress()));
  fields["AutoIPCheckBox"] = false;
  Command(*FPage, {{"t", "dialog.autoIP"}, {"fields", fields}});
  json::object unchecked = NextOf(*FPage, "nameBox");
  EXPECT_EQ(unchecked["enabled"], true);
  EXPECT_FALSE(unchecked.contains("text")) << "the page keeps what the box shows";
}

}  // namespace
