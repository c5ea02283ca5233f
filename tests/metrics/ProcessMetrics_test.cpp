/*
 * Tests the process readings at two levels: the parser gets literal stat lines, good and broken,
 * and the registered readings are compared with what the test does to its own process. The second
 * part goes through Read, which collects from the registry on each call, so a value taken before
 * an action can be set against one taken after it.
 */
#include "metrics/MetricsRegistry.h"
#include "metrics/ProcessMetrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(ProcessMetrics, ParsesTheStatLineCountingFieldsFromTheLastParenthesis) {
  // Fields 3..24 after the name; utime 14, stime 15, starttime 22, rss 24.
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 111 222 13 14 20 -5 1 0 3333 99999 444\n";
  // The four numbers are present or absent together: an empty set means the parser must refuse the
  // line.
  struct TCase {
    std::string text;
    std::optional<std::uint64_t> user, system, start, resident;
    const char* why;
  };
  // In the tail S is field 3, so 111 lands on 14, 222 on 15, 3333 on 22 and 444 on 24. Counting
  // from the first closing parenthesis of "(a) (b c)" would take "(b" and "c)" as fields and shift
  // the rest by two.
  const TCase cases[] = {
      {"1234 (lobbyd)" + tail, 111, 222, 3333, 444, "a plain name"},
      {"1234 (a) (b c)" + tail, 111, 222, 3333, 444, "a name with spaces and parentheses"},
      {"1234 (x) S 1 2 3 4 5 6 7 8 9 10 111 222 13 14 20 -5 1 0 3333 99999", {}, {}, {}, {}, "cut before rss"},
      {"1234 (x) S 1 2 3 4 5 6 7 8 9 10 11x 222 13 14 20 -5 1 0 3333 99999 444", {}, {}, {}, {}, "a field that is not a number"},
      {"1234 lobbyd S 1 2", {}, {}, {}, {}, "no name in parentheses"},
      {"", {}, {}, {}, {}, "empty"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.why);
    auto stat = ParseProcStat(c.text);
    // One field stands for all four here. The fatal check also keeps the code below from
    // dereferencing an empty optional.
    ASSERT_EQ(stat.has_value(), c.user.has_value());
    if (!stat)
      continue;
    EXPECT_EQ(stat->FUserTicks, *c.user);
    EXPECT_EQ(stat->FSystemTicks, *c.system);
    EXPECT_EQ(stat->FStartTicks, *c.start);
    EXPECT_EQ(stat->FResidentPages, *c.resident);
  }
}

// Expects exactly one series in the family. Otherwise it records a failure and returns -1, and the
// calling test runs on.
double Read(const TMetricsRegistry& registry, const std::string& name) {
  for (const TMetricFamily& family : registry.Collect())
    if (family.FName == name && family.FSeries.size() == 1)
      return family.FSeries[0].FValue;
  ADD_FAILURE() << "no " << name;
  return -1;
}

// The readings follow the process in the units their names say.
TEST(ProcessMetrics, ReadingsFollowTheProcessInBaseUnits) {
  TMetricsRegistry registry;
  AddProcessMetrics(registry);

  const double fds = Read(registry, "lobbyd_process_open_fds");
  std::vector<int> extra;
  for (int i = 0; i < 10; ++i)
    extra.push_back(::open("/dev/null", O_RDONLY));
  // The ten descriptors stay open until this reading is taken; closing them earlier would hide the
  // rise.
  EXPECT_EQ(Read(registry, "lobbyd_process_open_fds"), fds + 10);
  for (int fd : extra)
    ::close(fd);
  EXPECT_GE(Read(registry, "lobbyd_process_max_fds"), fds);

  const double resident = Read(registry, "lobbyd_process_resident_memory_bytes");
  constexpr std::size_t kBlock = 64u << 20;
  std::vector<char> block(kBlock);
  // Memory counts as resident only once its pages are touched, so the block is written before the
  // second reading.
  std::memset(block.data(), 1, block.size());
  const double grown = Read(registry, "lobbyd_process_resident_memory_bytes") - resident;
  EXPECT_GT(grown, 0.85 * kBlock);
  EXPECT_LT(grown, 1.5 * kBlock);

  // CPU time against the C library's own reading of the same clock (ticks are 10 ms).
  const auto spinUntil = std::chrono::steady_clock::now() + 200ms;
  volatile std::uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < spinUntil)
    spin = spin + 1;
  const double cpu = Read(registry, "lobbyd_process_cpu_seconds_total");
  const double own = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  // The tolerance grows with the time used: at 0.2 s of CPU it is 0.05 + 0.02 = 0.07 s.
  EXPECT_NEAR(cpu, own, 0.05 + own * 0.1);

  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double start = Read(registry, "lobbyd_process_start_time_seconds");
  EXPECT_LE(start, now + 1);
  EXPECT_GT(start, now - 600) << "this test process started moments ago";
}

}  // namespace
