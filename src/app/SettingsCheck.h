#pragma once
#include "config/SettingsProblem.h"

#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

/// Throws std::invalid_argument saying why the text is no metrics address to listen on.
void CheckMetricsAddress(std::string_view address);

/// Every problem a start in the working directory would meet, found without writing
/// anything or taking the directory's lock: the settings file (each bad value, each key
/// given again or unknown), the deny list, the ban notes and log/.
std::vector<TSettingsProblem> CheckServerFiles(const std::filesystem::path& settingsPath);

/// `lobbyd --check`: prints each problem as "file:line: error|warning: key: text" (in
/// UTF-8), then a line that sums them up. Returns the exit status: 0 without an error,
/// kExitSettingsError with one.
int RunCheck(const std::filesystem::path& settingsPath, std::ostream& out);
