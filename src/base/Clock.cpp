/*
 * Reads the system clock as broken-down local time or Unix seconds, and formats local times as
 * text.
 */
#include "base/Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

std::int32_t TLocalTime::DayNumber() const {
  using namespace std::chrono;
  // Only the date counts, so the number changes at local midnight: 1970-01-02 gives 1 and
  // 2000-03-01 gives 11017, whatever the hour.
  auto date = year_month_day{year{FYear}, month{static_cast<unsigned>(FMonth)}, day{static_cast<unsigned>(FDay)}};
  return static_cast<std::int32_t>(sys_days{date}.time_since_epoch().count());
}

TLocalTime SystemLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // The C library counts years from 1900 and months from 0; TLocalTime holds calendar values.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::int64_t SystemUnixTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string FormatTimeStamp(const TLocalTime& time) {
  char text[40];
  // 5 March, 09:07:02 becomes "(3/05 09:07:02)".
  std::snprintf(text, sizeof text, "(%d/%02d %02d:%02d:%02d)", time.FMonth, time.FDay, time.FHour, time.FMinute, time.FSecond);
  return text;
}

std::string FormatClockTime(const TLocalTime& time) {
  char text[24];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.FHour, time.FMinute, time.FSecond);
  return text;
}

std::string FormatFileDate(const TLocalTime& time) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d_%02d_%02d", time.FYear, time.FMonth, time.FDay);
  return text;
}
