#include "app/MainForm.h"

#include "access/LockedDenyFile.h"
#include "app/OperatorDesk.h"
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
    // Every load says when the list ended at a NUL byte (a file saved as UTF-16, say).
    const std::optional<std::size_t> nul = FLobby->DenyListNulLine();
    const std::string ended = nul ? ", ending at a NUL byte on line " + std::to_string(*nul) : std::string();
    const std::string reloaded = "reloaded the deny list (" + std::to_string(FLobby->DenyEntryCount()) + " entries" + ended + ")" + limitsSaid;
    FDesk->Audit({{"signal", {}}, "reload", std::string(kDenyListPath) + " and the limits", {}, reloaded});
    onDone(reloaded);
  });
}
