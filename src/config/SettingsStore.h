#pragma once
#include "config/Settings.h"
#include "config/SettingsFile.h"

#include <filesystem>
#include <string>
#include <vector>

/// The settings file on disk: read once at start-up, written whole at each save.
class TSettingsStore {
public:
  explicit TSettingsStore(std::filesystem::path path) : FPath(std::move(path)) {}

  /// The executable's own path with its extension replaced by ".ini": the file lies
  /// beside the program whatever the working directory is.
  static std::filesystem::path BesideExecutable();

  const std::filesystem::path& Path() const { return FPath; }
  /// Fills the settings from the file; false when it cannot be opened (nothing changes
  /// then). A bad value (TSettingsError, placed in this file) or a read error leaves with
  /// the fields before it already set. The file's warnings go to warnings first, if given.
  bool Load(TSettings& settings, const TAddressCheck& checkAddress = {}, std::vector<TSettingsProblem>* warnings = nullptr) const;
  /// Writes every setting, replacing the file; throws when it cannot be created or written.
  void Save(const TSettings& settings) const;
  /// Reads only the limit keys, all or nothing: throws when the file cannot be opened or
  /// read, or a limit is bad (TSettingsError), and limits is then unchanged. The file's
  /// warnings go to warnings first, if given.
  void LoadLimits(TLimits& limits, std::vector<TSettingsProblem>* warnings = nullptr) const;
  /// The file's bytes; false when it cannot be opened. Throws when reading fails.
  bool ReadText(std::string& text) const;

private:
  /// Places the problems in this file.
  void Place(std::vector<TSettingsProblem>& problems) const;

  std::filesystem::path FPath;
};
