#pragma once
#include "base/Clock.h"
#include "console/Operator.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

/// The audit trail: every operator action as one JSON line, {"time" (Unix seconds),
/// "who", "address", "action", "target", "reason", "result"} in UTF-8, appended to the
/// day's file log/operator_yyyy_mm_dd.txt (made 0640: it names addresses) and handed to
/// the server's log. Today's lines are kept for the operator API.
class TAuditLog {
public:
  /// Today's lines kept for the API at most (the oldest go first); the file keeps all.
  static constexpr std::size_t kMaxKeptLines = 10000;
  /// A text (a name, an entry, a reason) in a line is cut to this many bytes.
  static constexpr std::size_t kMaxTextBytes = 1024;

  /// onLine hears each line for the server's log; onError why the file could not take one.
  TAuditLog(TClock clock, TUnixClock unixClock, std::function<void(const std::string& line)> onLine,
            std::function<void(const std::string& error)> onError);

  /// The day's file: "log/operator_" + yyyy_mm_dd + ".txt".
  static std::string PathFor(const TLocalTime& day);
  /// Takes up today's file, if there is one (start-up).
  void Load();
  /// Records one action.
  void Add(const TAuditEntry& entry);
  /// Today's lines, oldest first.
  const std::deque<std::string>& Today() const { return FToday; }

  /// The line of one action at the time given.
  static std::string Line(const TAuditEntry& entry, std::int64_t time);

private:
  /// Starts a new day's list when the date has moved on.
  void FollowDay();

  TClock FClock;
  TUnixClock FUnixClock;
  std::function<void(const std::string&)> FOnLine;
  std::function<void(const std::string&)> FOnError;
  std::deque<std::string> FToday;
  std::int32_t FDay = 0;
};
