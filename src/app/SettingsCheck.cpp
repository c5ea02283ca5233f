/*
 * Checks the files a start would read and gathers what is wrong into one list, which is then
 * printed with a summary. Each check appends to the same vector and returns early at its own
 * failure, so one unreadable file does not keep the others from being checked. The order of the
 * calls is the order of the printed lines: settings, deny list, ban notes, log directory. Only
 * entries flagged as errors decide the exit status.
 */
#include "app/SettingsCheck.h"

#include "access/BanFile.h"
#include "access/DenyMatcher.h"
#include "access/LockedDenyFile.h"
#include "app/ExitStatus.h"
#include "app/LogDirectory.h"
#include "base/TextFile.h"
#include "config/SettingsFile.h"
#include "config/SettingsStore.h"
#include "console/TextCodec.h"
#include "metrics/ListenAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

TSettingsProblem FileProblem(std::string_view file, std::size_t line, std::string text, bool error) {
  return {.FFile = std::string(file), .FLine = line, .FKey = {}, .FText = std::move(text), .FJapanese = {}, .FError = error};
}

/// A file the server reads when it is there; nothing when it is not.
std::optional<std::string> ReadIfThere(std::string_view path, std::vector<TSettingsProblem>& problems) {
  // The link itself is looked at, not its target: a dangling link counts as there, so it is
  // reported as unreadable instead of being passed over as absent.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
    return std::nullopt;
  std::string text;
  if (!ReadTextFile(std::string(path), text)) {
    problems.push_back(FileProblem(path, 0, std::string("cannot be read: ") + std::strerror(errno), true));
    return std::nullopt;
  }
  return text;
}

void CheckSettingsFile(const std::filesystem::path& path, std::vector<TSettingsProblem>& problems) {
  std::string text;
  // What the store throws becomes an entry in the list, so the remaining files are still checked.
  try {
    if (!TSettingsStore(path).ReadText(text)) {
      problems.push_back(FileProblem(path.string(), 0, "cannot be opened: a start would wait for the settings dialog in the console", true));
      return;
    }
  } catch (const std::exception& error) {
    problems.push_back(FileProblem(path.string(), 0, error.what(), true));
    return;
  }
  for (TSettingsProblem& problem : CheckSettingsText(text, CheckMetricsAddress)) {
    // The text check is handed no path, so the file name is filled in here for the printed
    // location.
    problem.FFile = path.string();
    problems.push_back(std::move(problem));
  }
}

void CheckDenyList(std::vector<TSettingsProblem>& problems) {
  const std::optional<std::string> text = ReadIfThere(kDenyListPath, problems);
  // Like a file that cannot be read, a start keeps no list and a reload the one in force.
  if (text && text->size() > TDenyMatcher::kMaxBytes)
    problems.push_back(FileProblem(kDenyListPath, 0, "too large: over " + std::to_string(TDenyMatcher::kMaxBytes) + " bytes", true));
}

void CheckBanNotes(std::vector<TSettingsProblem>& problems) {
  const std::optional<std::string> text = ReadIfThere(kBanNotesPath, problems);
  if (!text)
    return;
  std::size_t number = 0;
  for (std::string_view line : SplitSettingsLines(*text)) {
    ++number;
    if (!line.empty() && ParseBanNotes(line).empty())
      problems.push_back(FileProblem(kBanNotesPath, number,
                                     "not a ban note (entry in hex, TAB, expiry in Unix seconds or -, TAB, reason in hex or -); "
                                     "the server passes over it",
                                     false));
  }
}

}  // namespace

// The parsed address is dropped; only the exception for a bad one matters to the callers.
void CheckMetricsAddress(std::string_view address) { ParseListenAddress(address); }

std::vector<TSettingsProblem> CheckServerFiles(const std::filesystem::path& settingsPath) {
  std::vector<TSettingsProblem> problems;
  CheckSettingsFile(settingsPath, problems);
  CheckDenyList(problems);
  CheckBanNotes(problems);
  if (std::optional<std::string> logProblem = LogDirectoryProblem())
    problems.push_back(FileProblem("log/", 0, *logProblem, true));
  return problems;
}

int RunCheck(const std::filesystem::path& settingsPath, std::ostream& out) {
  const std::vector<TSettingsProblem> problems = CheckServerFiles(settingsPath);
  TTextCodec codec;
  for (const TSettingsProblem& problem : problems)
    out << codec.ToUtf8(problem.Located(problem.FError ? "error" : "warning")) << "\n";
  // Warnings alone leave the status at kExitStopped. One error among three problems prints "1
  // error, 2 warnings" and returns kExitSettingsError.
  const auto errors = std::count_if(problems.begin(), problems.end(), [](const TSettingsProblem& p) { return p.FError; });
  const auto warnings = static_cast<std::ptrdiff_t>(problems.size()) - errors;
  // Gives "no errors", "1 error" or "2 errors": only exactly one goes without the plural s.
  auto count = [](std::ptrdiff_t n, const char* what) { return (n == 0 ? "no" : std::to_string(n)) + " " + what + (n == 1 ? "" : "s"); };
  out << "lobbyd --check: " << settingsPath.string() << ": " << count(errors, "error") << ", " << count(warnings, "warning") << std::endl;
  return errors == 0 ? kExitStopped : kExitSettingsError;
}
