#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The bounds the server keeps against hostile clients, and its tuning knobs. Each is an
/// extra key of the settings file: a missing or empty key keeps its default, and a save writes only the
/// ones that differ from it.
struct TLimits {
  /// A login under a longer name is refused as a forged one.
  std::int64_t FMaxNameBytes = 64;
  /// A lobby connection whose incomplete line passes this is closed.
  std::int64_t FMaxLineBytes = 65536;
  /// Per listener and peer address; the next connection is refused at accept.
  std::int64_t FMaxConnectionsPerAddress = 16;
  /// Seconds a lobby connection may stay without a logged-in user.
  std::int64_t FLoginTimeout = 30;
  /// Seconds a relay connection may stay unbound.
  std::int64_t FRelayBindTimeout = 30;
  /// Seconds a relay side's bytes may wait for a partner that has no relay connection.
  std::int64_t FRelayWaitTimeout = 60;
  /// Lobby messages per second per connection, and again per peer address for all its
  /// connections together (a burst of three seconds' worth).
  std::int64_t FMessageRate = 20;
  /// Login attempts per second per address (a burst of five seconds' worth).
  std::int64_t FLoginRate = 2;
  /// Bytes held for clients' incomplete lines, held messages and relay queues together.
  std::int64_t FMemoryBudget = 268435456;
  /// Milliseconds within which further logins' status lists to the users already there
  /// are gathered into one; 0 sends one to everyone at every login.
  std::int64_t FStatusCoalesceMs = 500;
  /// Bytes per second of each user's link that the status lists of events may take: a
  /// list holds the next one back for as long as its bytes take at this rate.
  std::int64_t FStatusBytesPerSecond = 32768;
  /// New lobby and relay connections per second per peer address (a burst of two
  /// seconds' worth); one over it is refused at accept.
  std::int64_t FConnectRate = 10;
  /// Relay connections that no user has bound yet, all addresses together; one more is
  /// refused at accept. They never take a lobby connection's place.
  std::int64_t FMaxUnboundRelayConnections = 256;
  /// Bytes of chat and other user-made broadcast lines each user receives per second;
  /// past it, those lines wait their turn.
  std::int64_t FBroadcastBytesPerSecond = 65536;
  /// Bytes of access lines a day per peer address; its further attempts are not written.
  std::int64_t FAccessLogBytesPerAddress = 1048576;
  /// Access files and chat transcripts in log/ dated more than this many days back are
  /// deleted; 0 keeps them all.
  std::int64_t FLogRetentionDays = 0;
  /// Minutes a moderator's ban may last at most; a moderator cannot ban for good.
  std::int64_t FModeratorBanMaxMinutes = 1440;

  bool operator==(const TLimits&) const = default;
};

/// One key of the limits, with the range its value must lie in.
struct TLimitKey {
  std::string_view FKey;
  std::int64_t TLimits::*FField;
  std::int64_t FMin;
  std::int64_t FMax;
};

inline constexpr TLimitKey kLimitKeys[] = {
    {"MaxNameBytes", &TLimits::FMaxNameBytes, 1, 4096},
    {"MaxLineBytes", &TLimits::FMaxLineBytes, 256, 16 << 20},
    {"MaxConnectionsPerAddress", &TLimits::FMaxConnectionsPerAddress, 1, 65535},
    {"LoginTimeout", &TLimits::FLoginTimeout, 1, 86400},
    {"RelayBindTimeout", &TLimits::FRelayBindTimeout, 1, 86400},
    {"RelayWaitTimeout", &TLimits::FRelayWaitTimeout, 1, 86400},
    {"MessageRate", &TLimits::FMessageRate, 1, 100000},
    {"LoginRate", &TLimits::FLoginRate, 1, 100000},
    {"MemoryBudget", &TLimits::FMemoryBudget, 1 << 20, std::int64_t{1} << 40},
    {"StatusCoalesceMs", &TLimits::FStatusCoalesceMs, 0, 60000},
    {"StatusBytesPerSecond", &TLimits::FStatusBytesPerSecond, 1024, std::int64_t{1} << 30},
    {"ConnectRate", &TLimits::FConnectRate, 1, 100000},
    {"MaxUnboundRelayConnections", &TLimits::FMaxUnboundRelayConnections, 1, 65535},
    {"BroadcastBytesPerSecond", &TLimits::FBroadcastBytesPerSecond, 1024, std::int64_t{1} << 30},
    {"AccessLogBytesPerAddress", &TLimits::FAccessLogBytesPerAddress, 1024, std::int64_t{1} << 40},
    {"LogRetentionDays", &TLimits::FLogRetentionDays, 0, 36500},
    {"ModeratorBanMaxMinutes", &TLimits::FModeratorBanMaxMinutes, 1, 525600},
};

/// Reads the limit keys from the settings file's lines (as SplitSettingsLines gives them).
/// All or nothing: a value that is not a decimal whole number within its key's range
/// throws TSettingsError naming the key and its line, and limits is then unchanged.
void ReadLimits(const std::vector<std::string_view>& lines, TLimits& limits);

/// Reads one limit key into limits, as ReadLimits does: a missing or empty key leaves it.
void ReadLimit(const std::vector<std::string_view>& lines, const TLimitKey& key, TLimits& limits);

/// The "key=value" lines (each ending in CR LF) of the limits that differ from their
/// defaults, in the order of kLimitKeys.
std::string BuildLimitsText(const TLimits& limits);
