#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

class TMetricsRegistry;

/// The fields of /proc/<pid>/stat that the process metrics use, in the kernel's units.
struct TProcStat {
  /// CPU time in user and kernel mode, in clock ticks.
  std::uint64_t FUserTicks = 0;
  std::uint64_t FSystemTicks = 0;
  /// When the process started, in clock ticks after boot.
  std::uint64_t FStartTicks = 0;
  /// Resident set size, in pages.
  std::uint64_t FResidentPages = 0;
};

/// Reads the text of /proc/<pid>/stat; nothing when it is cut short or malformed. The
/// command name may hold spaces and parentheses: the fields count from its last ')'.
std::optional<TProcStat> ParseProcStat(std::string_view text);

/// Adds the process's resident memory, CPU time, open and allowed file descriptors and
/// start time, read from /proc/self at each scrape (a failed read fails the scrape).
/// The names carry lobbyd_ like the rest: they are this server's own readings, not those
/// of a client library's process collector, and they come with the rest under one selector.
void AddProcessMetrics(TMetricsRegistry& registry);
