#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The day (days since 1970-01-01) in the name of a file the server writes in log/:
/// "access_yyyy_mm_dd.txt", "operator_yyyy_mm_dd.txt" or "pelk_yyyy_mm_dd_hhnnss.txt". Any other name, and a date
/// or time that does not exist, gives nothing: such a file is not ours to delete.
std::optional<std::int32_t> LogFileDay(std::string_view name);

/// What one sweep of the log directory did.
struct TLogSweep {
  /// The names deleted, in the order the directory listed them.
  std::vector<std::string> FDeleted;
  /// One text per file or directory that could not be read or deleted.
  std::vector<std::string> FErrors;
};

/// Deletes the regular files directly in directory whose names LogFileDay dates more
/// than keepDays days before today. Links, directories and every other name stay. A
/// missing directory is no error: the server never creates log/.
TLogSweep DeleteOldLogFiles(const std::filesystem::path& directory, std::int32_t today, std::int64_t keepDays);
