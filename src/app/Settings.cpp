#include "app/MainForm.h"

#include "app/OperatorDesk.h"
#include "app/SettingsCheck.h"
#include "config/SettingsFile.h"
#include "config/SettingsStore.h"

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

void TMainForm::SettingButtonClick(std::function<void()> onClosed) { FDesk->SettingsDialog().Open(std::move(onClosed)); }

void TMainForm::SettingFormOK() { FDesk->SettingsDialog().OK(); }

void TMainForm::CloseSettingForm() { FDesk->SettingsDialog().Close(); }

TSettingForm* TMainForm::SettingForm() const { return FDesk ? FDesk->SettingsDialog().Form() : nullptr; }
