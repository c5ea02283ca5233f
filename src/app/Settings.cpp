#include "app/MainForm.h"

#include "config/IntegerConversion.h"
#include "config/SettingForm.h"
#include "config/SettingsFile.h"
#include "config/SettingsStore.h"
#include "metrics/ListenAddress.h"

#include <stdexcept>

namespace {

/// The dialog's edit boxes and check boxes by the names the console knows them by.
struct TTextField {
  std::string_view FName;
  std::string TSettingForm::*FEdit;
};
struct TCheckField {
  std::string_view FName;
  bool TSettingForm::*FBox;
};

constexpr TTextField kTextFields[] = {
    {"SoftVersionEdit", &TSettingForm::FSoftVersionEdit},
    {"CharactorCountEdit", &TSettingForm::FCharactorCountEdit},
    {"ServerNameEdit", &TSettingForm::FServerNameEdit},
    {"ServerCommentEdit", &TSettingForm::FServerCommentEdit},
    {"ServerAdminEdit", &TSettingForm::FServerAdminEdit},
    {"ServerAdminMailEdit", &TSettingForm::FServerAdminMailEdit},
    {"ServerAdminHPEdit", &TSettingForm::FServerAdminHPEdit},
    {"ServerCGIEdit", &TSettingForm::FServerCGIEdit},
};

constexpr TCheckField kCheckFields[] = {
    {"DNSCheckBox", &TSettingForm::FDNSCheckBox},
    {"AutoServerCheckBox", &TSettingForm::FAutoServerCheckBox},
    {"AutoIPCheckBox", &TSettingForm::FAutoIPCheckBox},
};

}  // namespace

std::filesystem::path TMainForm::SettingsPath() const {
  return FOptions.FSettingsPath.empty() ? TSettingsStore::BesideExecutable() : FOptions.FSettingsPath;
}

bool TMainForm::LoadSettings() {
  const bool opened = TSettingsStore(SettingsPath()).Load(FSettings);
  // Checked here, with the rest of the file, so a mistyped address stops start-up
  // before anything listens instead of leaving the server unwatched.
  try {
    ParseListenAddress(FSettings.FMetricsAddress);
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error("Settings key " + std::string(kMetricsAddressKey) + ": " + error.what());
  }
  ApplyLimits();
  return opened;
}

void TMainForm::SaveSettings() { TSettingsStore(SettingsPath()).Save(FSettings); }

void TMainForm::SettingButtonClick(std::function<void()> onClosed) {
  if (FSettingForm)
    return;
  FSettingForm = std::make_unique<TSettingForm>(FSettings, [this] { return GetLocalIPAddress(); });
  FSettingFormClosed = std::move(onClosed);
  FNotices->Notice({TNotice::TKind::kDialogOpened});
}

void TMainForm::CloseSettingForm() {
  if (!FSettingForm)
    return;
  FSettingForm.reset();
  auto closed = std::move(FSettingFormClosed);
  FSettingFormClosed = nullptr;
  // The view shows the dialog gone before start-up goes on from it.
  FNotices->Notice({TNotice::TKind::kDialogClosed});
  if (closed)
    closed();
}

void TMainForm::SettingFormOK() {
  if (!FSettingForm)
    return;
  TSettingForm::TOKResult result;
  try {
    result = FSettingForm->SetOKButtonClick(FSettings, [this] { SaveSettings(); });
  } catch (const TConvertError& error) {
    // The operator's own typing: shown each time, never collapsed with the clients' bad
    // numbers. The dialog stays open.
    FNotices->Notice({TNotice::TKind::kMessage, error.what()});
    return;
  }
  for (std::string_view message : result.FMessages)
    FNotices->Notice({TNotice::TKind::kMessage, std::string(message)});
  if (result.FClose)
    CloseSettingForm();
}

std::optional<TDialogState> TMainForm::Dialog() const {
  if (!FSettingForm)
    return std::nullopt;
  TDialogState state;
  for (const TTextField& field : kTextFields)
    state.FTexts.emplace_back(field.FName, (*FSettingForm).*field.FEdit);
  for (const TCheckField& field : kCheckFields)
    state.FChecks.emplace_back(field.FName, (*FSettingForm).*field.FBox);
  state.FServerNameEnabled = FSettingForm->FServerNameEditEnabled;
  return state;
}

void TMainForm::DialogAutoIP(bool checked) {
  if (FSettingForm)
    FSettingForm->SetAutoIPCheckBox(checked);
}

void TMainForm::DialogOK(const TDialogState& state) {
  if (!FSettingForm)
    return;
  for (const TTextField& field : kTextFields)
    for (const auto& [name, text] : state.FTexts)
      if (name == field.FName)
        (*FSettingForm).*field.FEdit = TSettingForm::OneLineText(text);
  // Set as they stand: the page's name box already shows what the automatic-address
  // box made of it.
  for (const TCheckField& field : kCheckFields)
    for (const auto& [name, checked] : state.FChecks)
      if (name == field.FName)
        (*FSettingForm).*field.FBox = checked;
  SettingFormOK();
}
