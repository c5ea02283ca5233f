#pragma once
#include "config/Settings.h"

#include <filesystem>

/// The settings file on disk: read once at start-up, written whole at each save.
class TSettingsStore {
public:
  explicit TSettingsStore(std::filesystem::path path) : FPath(std::move(path)) {}

  /// The executable's own path with its extension replaced by ".ini": the file lies
  /// beside the program whatever the working directory is.
  static std::filesystem::path BesideExecutable();

  const std::filesystem::path& Path() const { return FPath; }
  /// Fills the settings from the file; false when it cannot be opened (nothing changes
  /// then). A conversion or read error leaves with the fields before it already set.
  bool Load(TSettings& settings) const;
  /// Writes every setting, replacing the file; throws when it cannot be created or written.
  void Save(const TSettings& settings) const;
  /// Reads only the limit keys, all or nothing: throws when the file cannot be opened or
  /// read, or a limit is bad (naming its key), and limits is then unchanged.
  void LoadLimits(TLimits& limits) const;

private:
  /// The file's bytes; false when it cannot be opened. Throws when reading fails.
  bool ReadText(std::string& text) const;

  std::filesystem::path FPath;
};
