#include "app/SettingsDialog.h"

#include "base/Notice.h"
#include "config/IntegerConversion.h"
#include "config/SettingForm.h"
#include "directory/ServerStatus.h"

#include <string>
#include <string_view>
#include <utility>

TSettingsDialog::TSettingsDialog(TSettings& settings, TNoticeSink& notices, std::function<void()> save)
    : FSettings(settings), FNotices(notices), FSave(std::move(save)) {}

TSettingsDialog::~TSettingsDialog() = default;

void TSettingsDialog::Open(std::function<void()> onClosed) {
  if (FForm)
    return;
  FForm = std::make_unique<TSettingForm>(FSettings, [] { return TServerStatus::GetLocalIPAddress(); });
  FOnClosed = std::move(onClosed);
  FNotices.Notice({TNotice::TKind::kDialogOpened});
}

void TSettingsDialog::Close() {
  if (!FForm)
    return;
  FForm.reset();
  auto closed = std::move(FOnClosed);
  FOnClosed = nullptr;
  // The view shows the dialog gone before start-up goes on from it.
  FNotices.Notice({TNotice::TKind::kDialogClosed});
  if (closed)
    closed();
}

void TSettingsDialog::OK() {
  if (!FForm)
    return;
  TSettingForm::TOKResult result;
  try {
    result = FForm->SetOKButtonClick(FSettings, FSave);
  } catch (const TConvertError& error) {
    // The operator's own typing: shown each time, never collapsed with the clients' bad
    // numbers. The dialog stays open.
    FNotices.Notice({TNotice::TKind::kMessage, error.what()});
    return;
  }
  for (std::string_view message : result.FMessages)
    FNotices.Notice({TNotice::TKind::kMessage, std::string(message)});
  if (result.FClose)
    Close();
}
