#pragma once
#include <cstdint>
#include <functional>
#include <string>

/// A moment of local time, broken down.
struct TLocalTime {
  int FYear = 2000, FMonth = 1, FDay = 1, FHour = 0, FMinute = 0, FSecond = 0;
  /// Whole days since 1970-01-01 of the local date.
  std::int32_t DayNumber() const;
};

/// Where the server reads the time; tests inject their own to cross midnight.
using TClock = std::function<TLocalTime()>;

/// The system's local time.
TLocalTime SystemLocalTime();

/// Where the server reads the time as Unix seconds (ban expiry, login times).
using TUnixClock = std::function<std::int64_t()>;
std::int64_t SystemUnixTime();

/// "(m/dd hh:nn:ss)": month without a leading zero, the rest with two digits.
std::string FormatTimeStamp(const TLocalTime& time);
/// "hh:nn:ss".
std::string FormatClockTime(const TLocalTime& time);
/// "yyyy_mm_dd".
std::string FormatFileDate(const TLocalTime& time);
