#pragma once
#include "config/Settings.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// The settings dialog's logic without any drawing: the state of every control, the
/// opening copy from the settings, the automatic-address box and the confirmation.
/// A view shows the fields and writes back what the operator changes; every text is
/// Shift-JIS bytes and holds one line (see OneLineText).
class TSettingForm {
public:
  using TGetLocalIPAddress = std::function<std::string()>;

  enum class TControlKind { Edit, Button, CheckBox };
  /// Left, top, width, height in pixels; inside the group for the group's controls.
  struct TBounds {
    int FLeft, FTop, FWidth, FHeight;
  };
  /// One control as the view draws it. An edit box's caption is its label's.
  struct TControl {
    std::string_view FName;
    TControlKind FKind;
    std::string_view FCaption;
    TBounds FBounds;
    std::string_view FLabelName;  // empty for buttons and check boxes
    TBounds FLabelBounds;
    bool FInGroup;
  };
  /// Every control in keyboard order, with its caption or label.
  static const std::array<TControl, 13> kControls;
  /// The window at 252,107, outer size 323 by 547; the group box inside it.
  static constexpr TBounds kFormBounds{252, 107, 323, 547};
  static constexpr TBounds kGroupBoxBounds{16, 120, 281, 321};
  /// A comment up to this many bytes passes the confirmation's check.
  static constexpr std::size_t kMaxCommentBytes = 60;

  /// What the confirmation did: the failed checks' messages in order (each shown in
  /// its own box, the next after the previous one is closed), and whether the dialog
  /// closes (true exactly when everything was applied and saved).
  struct TOKResult {
    std::vector<std::string_view> FMessages;
    bool FClose = false;
  };

  /// Opens on the settings as they are now. With the automatic address on, the name
  /// box shows GetLocalIPAddress's result, disabled.
  TSettingForm(const TSettings& settings, TGetLocalIPAddress getLocalIPAddress);

  /// Sets the automatic-address box; a change of state runs AutoIPCheckBoxClick, as a
  /// click or a change by the program does.
  void SetAutoIPCheckBox(bool checked);
  /// Checked: the name box gets the host's own address and is disabled. Unchecked: it is
  /// enabled again and keeps its text.
  void AutoIPCheckBoxClick();

  /// The confirmation. With registration checked, runs the four checks; if any fails
  /// nothing is applied. Otherwise applies the controls to the settings in their fixed
  /// order, then calls saveSettings. A conversion error (TConvertError) leaves with the
  /// fields before it applied and saveSettings not called; an error of saveSettings
  /// leaves after everything was applied.
  TOKResult SetOKButtonClick(TSettings& settings, const std::function<void()>& saveSettings);

  /// What a one-line edit box keeps of a text put into it: everything before the first
  /// CR, LF or NUL. A view should pass operator input through it, since a line break in
  /// a setting would split its line in the settings file.
  static std::string OneLineText(std::string_view text);

  // The controls' state, named after the controls; first states as the dialog is drawn.
  std::string FSoftVersionEdit;
  bool FDNSCheckBox = true;
  std::string FCharactorCountEdit;
  bool FAutoServerCheckBox = false;
  std::string FServerNameEdit;
  bool FServerNameEditEnabled = true;
  bool FAutoIPCheckBox = false;
  std::string FServerCommentEdit;
  std::string FServerAdminEdit;
  std::string FServerAdminMailEdit;
  std::string FServerAdminHPEdit;
  std::string FServerCGIEdit;

private:
  TGetLocalIPAddress FGetLocalIPAddress;
};
