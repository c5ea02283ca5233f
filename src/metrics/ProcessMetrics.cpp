/*
 * Feeds the metrics registry with figures about the running process, taken from /proc, sysconf and
 * getrlimit. AddProcessMetrics fixes the units and the start time once and registers callbacks;
 * those for memory and CPU time read and parse /proc/self/stat anew on each call. ParseProcStat
 * reports bad text as an empty result, which ReadOwnStat turns into an exception.
 */
#include "metrics/ProcessMetrics.h"

#include "metrics/MetricsRegistry.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string ReadProcFile(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // A failed open leaves the fail bit set on the file, so this one test after the copy catches it.
  if (!file)
    throw std::runtime_error(std::string("Cannot read ") + path);
  return text.str();
}

TProcStat ReadOwnStat() {
  auto stat = ParseProcStat(ReadProcFile("/proc/self/stat"));
  if (!stat)
    throw std::runtime_error("Cannot parse /proc/self/stat");
  return *stat;
}

double OpenDescriptors() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (!directory)
    throw std::runtime_error("Cannot list /proc/self/fd");
  // Names with a leading dot are the directory's own entries and are skipped. With 0, 1, 2 and the
  // listing's descriptor open, the count is 4 and the result 3; the subtraction takes nothing from
  // a count of 0, which would wrap.
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(directory))
    count += entry->d_name[0] != '.';
  ::closedir(directory);
  // The listing's own descriptor is among them.
  return static_cast<double>(count - (count > 0));
}

/// Boot time in seconds since the epoch, from the btime line of /proc/stat.
double BootTime() {
  std::istringstream lines(ReadProcFile("/proc/stat"));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("btime ", 0) == 0)
      return std::stod(line.substr(6));
  throw std::runtime_error("No btime in /proc/stat");
}

}  // namespace

std::optional<TProcStat> ParseProcStat(std::string_view text) {
  // In "7 (a) b) S 1" the last parenthesis is the one after b, so the rest begins at the state, "
  // S 1".
  auto close = text.rfind(')');
  if (close == std::string_view::npos)
    return std::nullopt;
  // After the name come fields 3 (state) onwards, separated by spaces.
  std::string_view rest = text.substr(close + 1);
  constexpr int kLastField = 24;
  // Indexed by field number, so fields[14] is field 14; slots of fields that are not parsed stay
  // 0.
  std::uint64_t fields[kLastField + 1] = {};
  std::size_t at = 0;
  for (int number = 3; number <= kLastField; ++number) {
    while (at < rest.size() && rest[at] == ' ')
      ++at;
    // Text or line ending before field 24 is refused rather than reported with zeros.
    if (at >= rest.size() || rest[at] == '\n')
      return std::nullopt;
    // The last field may end with the text itself; find_first_of then gives npos, which min cuts
    // back to the size.
    std::size_t end = std::min(rest.find_first_of(" \n", at), rest.size());
    // Only the unsigned fields read below; some others (priority, nice) may be negative.
    if (number == 14 || number == 15 || number == 22 || number == 24) {
      auto [ptr, ec] = std::from_chars(rest.data() + at, rest.data() + end, fields[number]);
      // The pointer test refuses a number with a tail, such as "12x"; the error code covers a
      // sign, a non-digit start and overflow.
      if (ec != std::errc() || ptr != rest.data() + end)
        return std::nullopt;
    }
    at = end;
  }
  TProcStat stat;
  stat.FUserTicks = fields[14];
  stat.FSystemTicks = fields[15];
  stat.FStartTicks = fields[22];
  stat.FResidentPages = fields[24];
  return stat;
}

void AddProcessMetrics(TMetricsRegistry& registry) {
  // Turns ticks into seconds: at 100 ticks a second, a start 250 ticks after a boot time of 1000
  // gives 1002.5.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double pageBytes = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // The start never changes: read once here rather than at every scrape.
  const double startTime = BootTime() + static_cast<double>(ReadOwnStat().FStartTicks) / ticks;

  registry.AddGauge("lobbyd_process_resident_memory_bytes", "Resident memory size in bytes.", {},
                    [pageBytes] { return static_cast<double>(ReadOwnStat().FResidentPages) * pageBytes; });
  registry.AddCounter("lobbyd_process_cpu_seconds_total", "User and system CPU time spent in seconds.", {}, [ticks] {
    TProcStat stat = ReadOwnStat();
    return static_cast<double>(stat.FUserTicks + stat.FSystemTicks) / ticks;
  });
  registry.AddGauge("lobbyd_process_open_fds", "Number of open file descriptors.", {}, OpenDescriptors);
  registry.AddGauge("lobbyd_process_max_fds", "Limit on open file descriptors.", {}, [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
      throw std::runtime_error("Cannot read the limit on open files");
    // The soft limit is the one in force; no limit is shown as infinity, not as the huge integer
    // that stands for it.
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<double>::infinity() : static_cast<double>(limit.rlim_cur);
  });
  registry.AddGauge("lobbyd_process_start_time_seconds", "Start time of the process since the epoch in seconds.", {},
                    [startTime] { return startTime; });
}
