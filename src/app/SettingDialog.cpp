/*
 * Keeps at most one settings form open: a click while one exists is ignored, its callback dropped.
 */
#include "config/SettingForm.h"
#include "app/MainForm.h"
#include "console/OperatorView.h"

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
  // Taken out before it runs, so a callback that opens the form again can store a new one.
  auto closed = std::move(FSettingFormClosed);
  FSettingFormClosed = nullptr;
  // The view shows the dialog gone before start-up goes on from it.
  if (FView)
    FView->SettingsDialogClosed();
  if (closed)
    closed();
}
