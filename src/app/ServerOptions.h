#pragma once
#include "base/Clock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

/// How a server instance is placed: production uses the defaults; tests bind to
/// loopback on free ports, shorten the timers and inject the clock.
struct TServerOptions {
  std::string FBindAddress = "0.0.0.0";
  std::uint16_t FLobbyPort = 5722;
  std::uint16_t FRelayPort = 5724;
  /// Lobby and relay connections open at once, both listeners together; the program sets
  /// it below its descriptor limit.
  std::size_t FMaxConnections = SIZE_MAX;
  std::chrono::milliseconds FStatusInterval{5000};
  std::chrono::milliseconds FServerInterval{120000};
  /// The time limit of one status report, from the lookup to the directory's close.
  std::chrono::milliseconds FPostTimeout{30000};
  TClock FClock = SystemLocalTime;
  /// Unix seconds, for ban expiry and login times.
  TUnixClock FUnixClock = SystemUnixTime;
  /// How often timed bans are checked for their end: a ban ends within this of its time.
  std::chrono::milliseconds FBanCheckInterval{5000};
  /// The settings file; empty means the executable's own path with ".ini".
  std::filesystem::path FSettingsPath;
  /// A login waits this long for its host name; the lookup goes on behind it.
  std::chrono::milliseconds FLookupTimeout{3000};
  /// The name servers of the server's own resolver ("127.0.0.1:5353"), empty for the system's.
  std::string FNameServers;
  /// The operator console, always on 127.0.0.1; 0 picks a free port.
  std::uint16_t FConsolePort = 5723;
  /// The metrics listener's "host:port" in place of the settings' MetricsAddress (tests
  /// give "127.0.0.1:0").
  std::optional<std::string> FMetricsAddress;
  /// The console's access token, relative to the working directory.
  std::filesystem::path FConsoleTokenPath = "console.token";
  /// The open console pages are brought up to date at most once in this time.
  std::chrono::milliseconds FConsoleFlushInterval{250};
  /// A user forced off that has not left by then is disconnected.
  std::chrono::milliseconds FForcedCloseAfter{2000};
  /// Errors of one kind reach the operator at most once in this time (with a count).
  std::chrono::milliseconds FErrorWindow{60000};
  /// The console's chart takes one sample in this time.
  std::chrono::milliseconds FConsoleSampleInterval{60000};
  /// Wrong console tokens go to the audit trail as one line for each such time.
  std::chrono::milliseconds FWrongTokenReport{60000};
  /// The answer to a wrong password past its burst waits this long (tests lengthen it to
  /// tell a held answer from a prompt one).
  std::chrono::milliseconds FWrongLoginDelay{1000};
  /// How often the clock is read for a new day, which starts the day's sweep of old logs.
  std::chrono::milliseconds FLogSweepCheckInterval{60000};
};
