#include "app/MainForm.h"

#include "app/SettingsCheck.h"
#include "config/IntegerConversion.h"
#include "config/SettingForm.h"
#include "config/SettingsFile.h"
#include "config/SettingsStore.h"
#include "directory/ServerStatus.h"

#include <stdexcept>
#include <vector>

std::filesystem::path TMainForm::SettingsPath() const {
  return FOptions.FSettingsPath.empty() ? TSettingsStore::BesideExecutable() : FOptions.FSettingsPath;
}


bool TMainForm::LoadSettings() {
  std::vector<TSettingsProblem> warnings;
  bool opened = false;
  try {
    // The metrics address is checked with the rest of the file, so a mistyped one stops
    // start-up before anything listens instead of leaving the server unwatched.
    opened = TSettingsStore(SettingsPath()).Load(FSettings, CheckMetricsAddress, &warnings);
  } catch (...) {
    FNotices->ReportSettingsWarnings(warnings);
    throw;
  }
  FNotices->ReportSettingsWarnings(warnings);
  ApplyLimits();
  return opened;
}

void TMainForm::SaveSettings() { TSettingsStore(SettingsPath()).Save(FSettings); }

void TMainForm::SettingButtonClick(std::function<void()> onClosed) {
  if (FSettingForm)
    return;
  FSettingForm = std::make_unique<TSettingForm>(FSettings, [] { return TServerStatus::GetLocalIPAddress(); });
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
