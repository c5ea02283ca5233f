/*
 * Deletes old log files by the date in their names, not by their modification time.
 * DeleteOldLogFiles walks one directory without descending, asks LogFileDay for the day of each
 * name and removes the regular files past the limit. LogFileDay checks the whole shape of a name
 * and leaves the date to FileDate, which reads its numbers through Digits. A failed deletion is
 * noted in the result and the sweep goes on.
 */
#include "app/LogRetention.h"

#include <chrono>
#include <system_error>

namespace {

/// Reads exactly count decimal digits at text[at...].
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size())
    return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

/// "yyyy_mm_dd" at the start of text, as a day number, if that date exists.
std::optional<std::int32_t> FileDate(std::string_view text) {
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  if (!year || !month || !day || text.size() < 10 || text[4] != '_' || text[7] != '_')
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // Digits alone would let 2023_02_30 through; the calendar check refuses it.
  if (!date.ok())
    return std::nullopt;
  return static_cast<std::int32_t>(sys_days{date}.time_since_epoch().count());
}

}  // namespace

std::optional<std::int32_t> LogFileDay(std::string_view name) {
  constexpr std::string_view kText = ".txt";
  // access_ or operator_ (the audit trail) + yyyy_mm_dd + .txt
  for (std::string_view daily : {std::string_view("access_"), std::string_view("operator_")})
    if (name.starts_with(daily) && name.size() == daily.size() + 10 + kText.size() && name.ends_with(kText))
      return FileDate(name.substr(daily.size(), 10));
  constexpr std::string_view kTranscript = "pelk_";
  // pelk_ + yyyy_mm_dd + _hhnnss + .txt
  if (name.starts_with(kTranscript) && name.size() == kTranscript.size() + 17 + kText.size() && name.ends_with(kText)) {
    // In "2024_05_17_134500" the date fills positions 0 to 9, an underscore stands at 10 and the
    // time starts at 11.
    const std::string_view stamp = name.substr(kTranscript.size(), 17);
    const auto hour = Digits(stamp, 11, 2);
    const auto minute = Digits(stamp, 13, 2);
    const auto second = Digits(stamp, 15, 2);
    // A second of 60 is accepted, as in a leap second.
    if (stamp[10] != '_' || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60)
      return std::nullopt;
    return FileDate(stamp.substr(0, 10));
  }
  return std::nullopt;
}

TLogSweep DeleteOldLogFiles(const std::filesystem::path& directory, std::int32_t today, std::int64_t keepDays) {
  namespace fs = std::filesystem;
  TLogSweep sweep;
  std::error_code ec;
  fs::directory_iterator entries(directory, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      sweep.FErrors.push_back("Cannot read " + directory.string() + ": " + ec.message());
    return sweep;
  }
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) {
      sweep.FErrors.push_back("Cannot read " + directory.string() + ": " + ec.message());
      break;
    }
    const std::string name = entries->path().filename().string();
    const auto day = LogFileDay(name);
    // With today 100 and keepDays 30, day 70 stays (30 days old) and day 69 goes (31); a date in
    // the future gives a negative age and stays. A keepDays of 0 would delete everything dated
    // before today, but DeleteOldLogs returns before the call in that case.
    if (!day || std::int64_t{today} - *day <= keepDays)
      continue;
    // A link named like a log file is not one the server wrote: it stays, and so does
    // what it points to.
    std::error_code statusError;
    if (!fs::is_regular_file(entries->symlink_status(statusError)))
      continue;
    std::error_code removeError;
    // The call gives false without an error when the file is already gone; that counts as neither
    // deleted nor failed.
    if (fs::remove(entries->path(), removeError))
      sweep.FDeleted.push_back(name);
    else if (removeError)
      sweep.FErrors.push_back("Cannot delete " + entries->path().string() + ": " + removeError.message());
  }
  return sweep;
}
