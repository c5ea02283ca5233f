// The settings dialog between the server and the console page.
#include "console/Console.h"
#include "console/ConsoleSocket.h"
#include "console/Operator.h"

#include <boost/json/value.hpp>

namespace {

bool CheckBox(const boost::json::object& fields, std::string_view name) {
  const boost::json::value* value = fields.if_contains(name);
  return value && value->is_bool() && value->as_bool();
}

// The view points into the string held by fields, so it must not outlive that object. A missing or
// non-text field reads as empty.
std::string_view Text(const boost::json::object& fields, std::string_view name) {
  const boost::json::value* value = fields.if_contains(name);
  return value && value->is_string() ? std::string_view(value->as_string()) : std::string_view();
}

}  // namespace

// Null stands for a closed dialog, and DialogOpened tests for an object before using the result.
// Texts leave the server's code page for UTF-8 here.
boost::json::value TConsole::DialogState() {
  std::optional<TDialogState> state = FServer.Dialog();
  if (!state)
    return nullptr;
  boost::json::object fields;
  for (const auto& [name, text] : state->FTexts)
    fields[name] = FCodec.ToUtf8(text);
  for (const auto& [name, checked] : state->FChecks)
    fields[name] = checked;
  return boost::json::object{{"open", true}, {"fields", std::move(fields)}, {"nameEnabled", state->FServerNameEnabled}};
}

void TConsole::OnDialogMessage(TConsoleSocket& socket, std::string_view type, const boost::json::object& message, const TActor& actor) {
  std::optional<TDialogState> state = FServer.Dialog();
  if (!state)
    return;
  if (type == "dialog.cancel") {
    FServer.DialogCancel();
    return;
  }
  const boost::json::value* fieldsValue = message.if_contains("fields");
  if (!fieldsValue || !fieldsValue->is_object())
    return;
  const boost::json::object& fields = fieldsValue->as_object();
  if (type == "dialog.autoIP") {
    const bool checked = CheckBox(fields, "AutoIPCheckBox");
    FServer.DialogAutoIP(checked);
    // Read again, because the call above may have changed the name box or closed the dialog; the
    // earlier copy would show the old state.
    state = FServer.Dialog();
    if (!state)
      return;
    boost::json::object nameBox{{"t", "nameBox"}, {"enabled", state->FServerNameEnabled}};
    // Unchecked, the box keeps whatever the page shows in it.
    if (checked)
      for (const auto& [name, text] : state->FTexts)
        if (name == "ServerNameEdit")
          nameBox["text"] = FCodec.ToUtf8(text);
    Broadcast(nameBox);
    return;
  }
  if (type != "dialog.ok")
    return;
  // Every text must fit the settings' code page before anything reaches the dialog.
  for (auto& [name, text] : state->FTexts) {
    // The converted texts go into the local copy only, so when the third of five cannot be
    // encoded, the server's dialog is untouched and just the sending page hears which field and
    // character failed.
    try {
      text = FCodec.ToShiftJis(Text(fields, name));
    } catch (const TUnencodableText& error) {
      Send(socket, {{"t", "unencodable"}, {"field", name}, {"char", error.Character()}});
      return;
    }
  }
  // The page's name box already shows what the automatic-address box made of it.
  for (auto& [name, checked] : state->FChecks)
    checked = CheckBox(fields, name);
  // The loops above walk the dialog's own fields: names it does not know are ignored, and one the
  // page left out goes in as empty text or an unchecked box, not as its former value.
  FServer.DialogOK(*state, actor);
}
