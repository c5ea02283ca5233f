#include "app/MainForm.h"

#include "config/SettingForm.h"
#include "config/SettingsStore.h"
#include "console/OperatorView.h"

std::filesystem::path TMainForm::SettingsPath() const {
  return FOptions.FSettingsPath.empty() ? TSettingsStore::BesideExecutable() : FOptions.FSettingsPath;
}

bool TMainForm::LoadSettings() { return TSettingsStore(SettingsPath()).Load(FSettings); }

void TMainForm::SaveSettings() { TSettingsStore(SettingsPath()).Save(FSettings); }

void TMainForm::SettingButtonClick(std::function<void()> onClosed) {
  if (FSettingForm)
    return;
  FSettingForm = std::make_unique<TSettingForm>(FSettings, [this] { return GetLocalIPAddress(); });
  FSettingFormClosed = std::move(onClosed);
  if (FView)
    FView->SettingsDialogOpened();
}

void TMainForm::CloseSettingForm() {
  if (!FSettingForm)
    return;
  FSettingForm.reset();
  auto closed = std::move(FSettingFormClosed);
  FSettingFormClosed = nullptr;
  // The view shows the dialog gone before start-up goes on from it.
  if (FView)
    FView->SettingsDialogClosed();
  if (closed)
    closed();
}

void TMainForm::SettingFormOK() {
  if (!FSettingForm)
    return;
  TSettingForm::TOKResult result = FSettingForm->SetOKButtonClick(FSettings, [this] { SaveSettings(); });
  for (std::string_view message : result.FMessages)
    if (FView)
      FView->ShowMessage(std::string(message));
  if (result.FClose)
    CloseSettingForm();
}
