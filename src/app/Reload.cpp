#include "app/MainForm.h"

#include "config/SettingsStore.h"
#include "lobby/Lobby.h"

#include <optional>
#include <string>
#include <vector>

void TMainForm::ReloadDenyListAndLimits(std::function<void(const std::string& reloaded)> onDone) {
  // From the defaults, as at start, so a key taken out of the file goes back to its default.
  TLimits limits;
  std::string limitsSaid = " and the limits";
  std::vector<TSettingsProblem> warnings;
  try {
    TSettingsStore(SettingsPath()).LoadLimits(limits, &warnings);
    FSettings.FLimits = limits;
    ApplyLimits();
  } catch (const std::exception& error) {
    ReportError(error);
    limitsSaid = "; kept the limits in force";
  }
  FNotices->ReportSettingsWarnings(warnings);
  // The limits are in force now; the deny list once it is built.
  FLobby->ReloadDenyList([this, limitsSaid, onDone = std::move(onDone)](std::optional<std::size_t>) {
    onDone("reloaded the deny list (" + std::to_string(FLobby->DenyEntryCount()) + " entries)" + limitsSaid);
  });
}
