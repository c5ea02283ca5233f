#pragma once
#include <functional>
#include <memory>

class TNoticeSink;
class TSettingForm;
struct TSettings;

/// The settings dialog: the form the operator edits while it is open and what runs when it
/// closes. Owned by the operator's desk; OK applies the form to the settings and saves
/// them with the save function it was handed.
class TSettingsDialog {
public:
  /// save writes every setting to the settings file, or throws.
  TSettingsDialog(TSettings& settings, TNoticeSink& notices, std::function<void()> save);
  ~TSettingsDialog();
  TSettingsDialog(const TSettingsDialog&) = delete;
  TSettingsDialog& operator=(const TSettingsDialog&) = delete;

  /// Opens the dialog on the settings in force (not while one is open); onClosed runs once
  /// it closes, however.
  void Open(std::function<void()> onClosed);
  /// "OK": a message for each failed check (the dialog stays open), else applies, saves
  /// (or throws) and closes.
  void OK();
  /// Closes the open dialog (after a successful OK, a cancel or the close box); runs its
  /// onClosed after the view has heard of the close.
  void Close();
  /// The open dialog's form; null while none is open.
  TSettingForm* Form() const { return FForm.get(); }

private:
  TSettings& FSettings;
  TNoticeSink& FNotices;
  std::function<void()> FSave;
  std::unique_ptr<TSettingForm> FForm;
  std::function<void()> FOnClosed;
};
