#include "app/MainForm.h"

#include "config/SettingsStore.h"
#include "lobby/Lobby.h"

#include <string>

std::string TMainForm::ReloadDenyListAndLimits() {
  FLobby->LoadDenyList();
  const std::string denyList = "reloaded the deny list (" + std::to_string(FLobby->DenyEntryCount()) + " entries)";
  // From the defaults, as at start, so a key taken out of the file goes back to its default.
  TLimits limits;
  try {
    TSettingsStore(SettingsPath()).LoadLimits(limits);
  } catch (const std::exception& error) {
    ReportError(error);
    return denyList + "; kept the limits in force";
  }
  FSettings.FLimits = limits;
  ApplyLimits();
  return denyList + " and the limits";
}
