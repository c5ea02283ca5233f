/*
 * Lets the console show and edit the settings dialog by field name: two tables tie each name to a
 * member of the form, and reading and writing both go through them. Dialog copies the open form
 * into a state, and DialogOK writes a state back before asking the dialog to save. While no form
 * is open, Dialog returns nothing and the edits are ignored.
 */
#include "app/OperatorDesk.h"

#include "config/SettingForm.h"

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

// These names are the keys Dialog gives out and DialogOK looks for. An entry under another name is
// dropped without a word, so both sides must agree on them.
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

void TOperatorDesk::OpenSettings() { FSettingsDialog.Open(nullptr); }

std::optional<TDialogState> TOperatorDesk::Dialog() const {
  const TSettingForm* form = FSettingsDialog.Form();
  if (form == nullptr)
    return std::nullopt;
  TDialogState state;
  for (const TTextField& field : kTextFields)
    state.FTexts.emplace_back(field.FName, form->*field.FEdit);
  for (const TCheckField& field : kCheckFields)
    state.FChecks.emplace_back(field.FName, form->*field.FBox);
  state.FServerNameEnabled = form->FServerNameEditEnabled;
  return state;
}

// Uses the form's setter, not the bare field as DialogOK does, so the form can adjust its server
// name box along with the check box.
void TOperatorDesk::DialogAutoIP(bool checked) {
  if (TSettingForm* form = FSettingsDialog.Form())
    form->SetAutoIPCheckBox(checked);
}

void TOperatorDesk::DialogOK(const TDialogState& state, const TActor& actor) {
  TSettingForm* form = FSettingsDialog.Form();
  if (form == nullptr)
    return;
  // A field missing from the state keeps the form's value; if a name comes twice, the last one
  // holds.
  for (const TTextField& field : kTextFields)
    for (const auto& [name, text] : state.FTexts)
      if (name == field.FName)
        form->*field.FEdit = TSettingForm::OneLineText(text);
  // Set as they stand: the page's name box already shows what the automatic-address
  // box made of it.
  for (const TCheckField& field : kCheckFields)
    for (const auto& [name, checked] : state.FChecks)
      if (name == field.FName)
        form->*field.FBox = checked;
  // OK may close the form, so the pointer above must not be used after it; Form() is asked afresh.
  FSettingsDialog.OK();
  // Saved and closed; a failed check leaves the dialog open and nothing saved.
  if (FSettingsDialog.Form() == nullptr)
    FAudit.Add({actor, "settings", FHooks.FSettingsPath.string(), {}, "saved"});
}

void TOperatorDesk::DialogCancel() { FSettingsDialog.Close(); }
