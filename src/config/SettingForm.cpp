/*
 * Holds the settings dialog's state and moves it between the settings and the controls. The
 * constructor fills the controls as text and flags, the view then edits them, and confirming
 * checks them, converts the numbers back and calls the save function. The settings are touched
 * only on confirmation, so closing the dialog without it changes nothing. The automatic-address
 * box decides whether the server name comes from the address callback or from the operator.
 */
#include "config/SettingForm.h"

#include "config/IntegerConversion.h"
#include "config/SettingFormTexts.h"

namespace {
using TKind = TSettingForm::TControlKind;
constexpr TSettingForm::TBounds kNoBounds{0, 0, 0, 0};
}  // namespace

// Each row gives name, kind, caption, bounds, label name, label bounds and whether it sits in the
// group. Edit boxes take their label's caption; the other kinds have no label and use the empty
// bounds.
const std::array<TSettingForm::TControl, 13> TSettingForm::kControls = {{
    {"SoftVersionEdit", TKind::Edit, kLabel1Caption, {128, 8, 57, 20}, "Label1", {24, 8, 93, 12}, false},
    {"SetOKButton", TKind::Button, kSetOKButtonCaption, {128, 464, 75, 25}, "", kNoBounds, false},
    {"SetCancelButton", TKind::Button, kSetCancelButtonCaption, {216, 464, 75, 25}, "", kNoBounds, false},
    {"DNSCheckBox", TKind::CheckBox, kDNSCheckBoxCaption, {32, 40, 129, 17}, "", kNoBounds, false},
    {"CharactorCountEdit", TKind::Edit, kLabel2Caption, {24, 88, 57, 20}, "Label2", {24, 72, 267, 12}, false},
    {"AutoServerCheckBox", TKind::CheckBox, kAutoServerCheckBoxCaption, {8, 16, 209, 17}, "", kNoBounds, true},
    {"ServerNameEdit", TKind::Edit, kLabel3Caption, {8, 104, 209, 20}, "Label3", {8, 88, 206, 12}, true},
    {"AutoIPCheckBox", TKind::CheckBox, kAutoIPCheckBoxCaption, {104, 136, 153, 17}, "", kNoBounds, true},
    {"ServerCommentEdit", TKind::Edit, kLabel4Caption, {8, 288, 257, 20}, "Label4", {8, 272, 185, 12}, true},
    {"ServerAdminEdit", TKind::Edit, kLabel5Caption, {96, 160, 169, 20}, "Label5", {8, 160, 80, 12}, true},
    {"ServerAdminMailEdit", TKind::Edit, kLabel6Caption, {8, 200, 257, 20}, "Label6", {8, 184, 117, 12}, true},
    {"ServerAdminHPEdit", TKind::Edit, kLabel7Caption, {8, 240, 257, 20}, "Label7", {8, 224, 153, 12}, true},
    {"ServerCGIEdit", TKind::Edit, kLabel8Caption, {8, 56, 257, 20}, "Label8", {8, 40, 143, 12}, true},
}};

TSettingForm::TSettingForm(const TSettings& settings, TGetLocalIPAddress getLocalIPAddress)
    : FGetLocalIPAddress(std::move(getLocalIPAddress)) {
  FServerCGIEdit = settings.FServerCGI;
  FSoftVersionEdit = std::to_string(settings.FSoftVersion);
  FDNSCheckBox = settings.FDNSFlag;
  FCharactorCountEdit = std::to_string(settings.FCharLimit);
  FAutoServerCheckBox = settings.FAutoServer;
  FServerAdminEdit = settings.FServerAdminName;
  FServerAdminMailEdit = settings.FServerAdminMail;
  FServerAdminHPEdit = settings.FServerAdminHP;
  FServerCommentEdit = settings.FServerComment;
  // Checking the box runs its click handler, which already asks for the address once.
  SetAutoIPCheckBox(settings.FServerAutoIP);
  // With the setting off, the call above does nothing, since the box starts unchecked, so the
  // stored name has to be filled in here.
  if (settings.FServerAutoIP) {
    FServerNameEdit = FGetLocalIPAddress();
    FServerNameEditEnabled = false;
  } else {
    FServerNameEdit = settings.FServerName;
    FServerNameEditEnabled = true;
  }
}

void TSettingForm::SetAutoIPCheckBox(bool checked) {
  // Setting the state it already has must not run the handler, which would replace the name box's
  // text with a newly fetched address.
  if (checked == FAutoIPCheckBox)
    return;
  FAutoIPCheckBox = checked;
  AutoIPCheckBoxClick();
}

void TSettingForm::AutoIPCheckBoxClick() {
  if (FAutoIPCheckBox) {
    FServerNameEdit = FGetLocalIPAddress();
    FServerNameEditEnabled = false;
  } else {
    // The text is left alone, so the detected address stays as a starting point for editing.
    FServerNameEditEnabled = true;
  }
}

TSettingForm::TOKResult TSettingForm::SetOKButtonClick(TSettings& settings, const std::function<void()>& saveSettings) {
  TOKResult result;
  // These checks apply only with registration on; with it off, empty fields and a long comment are
  // accepted.
  if (FAutoServerCheckBox) {
    // Only an empty box fails; one holding blanks counts as filled.
    if (FServerCGIEdit.empty())
      result.FMessages.push_back(kNoServerCGIMessage);
    if (FServerAdminEdit.empty())
      result.FMessages.push_back(kNoAdminNameMessage);
    if (FServerNameEdit.empty())
      result.FMessages.push_back(kNoServerNameMessage);
    // The limit counts bytes, not characters: 30 double-byte characters make 60 bytes and pass,
    // one more byte fails.
    if (FServerCommentEdit.size() > kMaxCommentBytes)
      result.FMessages.push_back(kCommentTooLongMessage);
    // Returning only after all the checks lets the operator see every problem at once, with the
    // settings still untouched.
    if (!result.FMessages.empty())
      return result;
  }
  // Converted before anything is assigned, so a bad version number, an empty one included, throws
  // with the settings unchanged.
  settings.FSoftVersion = StrToInt(FSoftVersionEdit);
  settings.FDNSFlag = FDNSCheckBox;
  // Here an empty box means 0 instead of an error. Text such as "abc" throws, with the version and
  // the DNS flag already applied.
  settings.FCharLimit = FCharactorCountEdit.empty() ? 0 : StrToInt(FCharactorCountEdit);
  settings.FServerCGI = FServerCGIEdit;
  settings.FAutoServer = FAutoServerCheckBox;
  // The name box's text counts also while it is disabled and shows the detected address.
  settings.FServerName = FServerNameEdit;
  settings.FServerAdminName = FServerAdminEdit;
  settings.FServerAdminMail = FServerAdminMailEdit;
  settings.FServerAdminHP = FServerAdminHPEdit;
  settings.FServerAutoIP = FAutoIPCheckBox;
  settings.FServerComment = FServerCommentEdit;
  // Called last so that it sees the complete settings; if it throws, FClose is never set.
  saveSettings();
  result.FClose = true;
  return result;
}

std::string TSettingForm::OneLineText(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set, as a plain literal would end before it.
  // With no match the whole text is kept; "ab\r\ncd" gives "ab".
  return std::string(text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3))));
}
