// The settings dialog between the main form and the console page.
#include "config/SettingForm.h"
#include "console/Console.h"
#include "console/ConsoleSocket.h"
#include "app/MainForm.h"

#include <boost/json/value.hpp>

namespace {

/// A text field of the page's dialog and the form's edit box behind it.
struct TTextField {
  std::string_view FName;
  std::string TSettingForm::*FEdit;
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

bool CheckBox(const boost::json::object& fields, std::string_view name) {
  const boost::json::value* value = fields.if_contains(name);
  return value && value->is_bool() && value->as_bool();
}

}  // namespace

// ---- TConsole: the page's side ----

boost::json::value TConsole::DialogState() {
  TSettingForm* form = FForm.SettingForm();
  if (!form)
    return nullptr;
  boost::json::object fields;
  for (const TTextField& field : kTextFields)
    fields[field.FName] = FCodec.ToUtf8(form->*field.FEdit);
  fields["DNSCheckBox"] = form->FDNSCheckBox;
  fields["AutoServerCheckBox"] = form->FAutoServerCheckBox;
  fields["AutoIPCheckBox"] = form->FAutoIPCheckBox;
  return boost::json::object{{"open", true}, {"fields", std::move(fields)}, {"nameEnabled", form->FServerNameEditEnabled}};
}

void TConsole::OnDialogMessage(TConsoleSocket& socket, std::string_view type, const boost::json::object& message) {
  TSettingForm* form = FForm.SettingForm();
  if (!form)
    return;
  if (type == "dialog.cancel") {
    FForm.CloseSettingForm();
    return;
  }
  const boost::json::value* fieldsValue = message.if_contains("fields");
  if (!fieldsValue || !fieldsValue->is_object())
    return;
  const boost::json::object& fields = fieldsValue->as_object();
  if (type == "dialog.autoIP") {
    form->SetAutoIPCheckBox(CheckBox(fields, "AutoIPCheckBox"));
    boost::json::object nameBox{{"t", "nameBox"}, {"enabled", form->FServerNameEditEnabled}};
    // Unchecked, the box keeps whatever the page shows in it.
    if (form->FAutoIPCheckBox)
      nameBox["text"] = FCodec.ToUtf8(form->FServerNameEdit);
    Broadcast(nameBox);
    return;
  }
  if (type != "dialog.ok")
    return;
  // Every text must fit the settings' code page before anything reaches the form.
  std::vector<std::string> texts;
  for (const TTextField& field : kTextFields) {
    const boost::json::value* value = fields.if_contains(field.FName);
    std::string_view text = value && value->is_string() ? std::string_view(value->as_string()) : std::string_view();
    try {
      texts.push_back(TSettingForm::OneLineText(FCodec.ToShiftJis(text)));
    } catch (const TUnencodableText& error) {
      Send(socket, {{"t", "unencodable"}, {"field", field.FName}, {"char", error.Character()}});
      return;
    }
  }
  for (std::size_t i = 0; i < std::size(kTextFields); ++i)
    form->*kTextFields[i].FEdit = std::move(texts[i]);
  form->FDNSCheckBox = CheckBox(fields, "DNSCheckBox");
  form->FAutoServerCheckBox = CheckBox(fields, "AutoServerCheckBox");
  // The page's name box already shows what the automatic-address box made of it.
  form->FAutoIPCheckBox = CheckBox(fields, "AutoIPCheckBox");
  FForm.SettingFormOK();
}
