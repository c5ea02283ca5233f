// The deny test of one login attempt: the matcher at 10,000 and 1,000,000 entries beside
// the entry-by-entry walk at 10,000, and the load of a 1,000,000-entry list from the
// file's text. Prints the ratios at the end.
#include "access/DenyList.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

/// A deny list as an operator would grow one: address ranges and addresses, host name
/// parts, ASCII and Shift-JIS names. Deterministic for a given count.
std::vector<std::string> DenyEntries(std::size_t count) {
  std::mt19937 random(20261216);
  // Each piece is drawn in the order written, whatever the compiler's evaluation order.
  auto make = [&](std::initializer_list<std::string_view> pattern) {
    std::string entry;
    for (std::string_view piece : pattern) {
      if (piece == "#")
        entry += std::to_string(random() % 256);
      else if (piece == "#####")
        entry += std::to_string(random() % 100000);
      else if (piece == "kana")
        for (unsigned n = 2 + random() % 4; n > 0; --n) {
          entry += '\x83';
          entry += static_cast<char>(0x40 + random() % 0x56);
        }
      else
        entry += piece;
    }
    return entry;
  };
  std::vector<std::string> entries;
  entries.reserve(count);
  while (entries.size() < count) {
    switch (random() % 6) {
      case 0: entries.push_back(make({"#", ".", "#", ".", "#", "."})); break;
      case 1: entries.push_back(make({"#", ".", "#", ".", "#", ".", "#"})); break;
      case 2: entries.push_back(make({"p", "#####", "-ipbf", "#", ".example.ne.jp"})); break;
      case 3: entries.push_back(make({"spam", "#####", "#####"})); break;
      case 4: entries.push_back(make({",", "kana", ","})); break;
      default: entries.push_back(make({"kana", "#"})); break;
    }
  }
  return entries;
}

const TDenyList& ListOf(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<TDenyList>> lists;
  auto& list = lists[count];
  if (!list)
    list = std::make_unique<TDenyList>(DenyEntries(count));
  return *list;
}

/// Attempts that no entry of the largest list denies, nor then of the smaller lists, which
/// are its beginnings: every test reads its whole line.
const std::vector<std::string>& AccessLines() {
  static const std::vector<std::string> lines = [] {
    const TDenyList& largest = ListOf(1000000);
    std::vector<std::string> result;
    for (int i = 0; result.size() < 64; ++i) {
      const std::string n = std::to_string(i);
      std::string line = "12:00:0" + std::to_string(i % 10) + ",\x83\x41\x83\x8a\x83\x58" + n + ",10.20." + n +
                         ".7,host" + n + ".dsl.example.net," + (i % 2 ? "item a,0" : "");
      if (!largest.Denies(line))
        result.push_back(std::move(line));
    }
    return result;
  }();
  return lines;
}

void BM_DenyWalk(benchmark::State& state) {
  const std::vector<std::string> entries = DenyEntries(static_cast<std::size_t>(state.range(0)));
  const auto& lines = AccessLines();
  for (const std::string& line : lines)
    if (IsDenied(entries, line))
      state.SkipWithError("the walk denies a line the matcher lets in");
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(IsDenied(entries, lines[i++ % lines.size()]));
}
BENCHMARK(BM_DenyWalk)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Denies(benchmark::State& state) {
  const TDenyList& list = ListOf(static_cast<std::size_t>(state.range(0)));
  const auto& lines = AccessLines();
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(list.Denies(lines[i++ % lines.size()]));
  state.counters["states"] = static_cast<double>(list.MatcherStateCount());
  state.counters["bytes"] = static_cast<double>(list.MemoryBytes());
}
BENCHMARK(BM_Denies)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

/// As at a real login, long after the last: the list's memory has left the caches. Only
/// the call is timed.
void BM_DeniesCold(benchmark::State& state) {
  const TDenyList& list = ListOf(static_cast<std::size_t>(state.range(0)));
  std::vector<char> other(64 << 20);
  const auto& lines = AccessLines();
  std::size_t i = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < other.size(); at += 64)
      other[at] = static_cast<char>(other[at] + 1);
    benchmark::ClobberMemory();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(list.Denies(lines[i++ % lines.size()]));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_DeniesCold)->Arg(10000)->Arg(1000000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

/// From the file's text, as read, to a ready list: split into lines, build the matcher.
void BM_DenyLoad(benchmark::State& state) {
  std::string text;
  for (const std::string& entry : DenyEntries(static_cast<std::size_t>(state.range(0))))
    text.append(entry).append("\r\n");
  std::size_t bytes = 0, nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string read = text;
    state.ResumeTiming();
    const TDenyList list = TDenyList::FromText(std::move(read));
    bytes = list.MemoryBytes();
    nodes = list.MatcherStateCount();
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["states"] = static_cast<double>(nodes);
}
BENCHMARK(BM_DenyLoad)->Arg(1000000)->Iterations(5)->Unit(benchmark::kMillisecond);

/// The console's table, and the CPU time per iteration of each run kept for the ratios:
/// on a shared machine it holds steadier than the wall clock.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        FSeconds[run.benchmark_name()] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* what, const std::string& slow, const std::string& fast) const {
    auto a = FSeconds.find(slow), b = FSeconds.find(fast);
    if (a != FSeconds.end() && b != FSeconds.end() && b->second > 0)
      std::printf("%-52s %8.1f\n", what, a->second / b->second);
  }

private:
  std::map<std::string, double> FSeconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios of CPU time per call:\n");
  reporter.PrintRatio("walk 10,000 / matcher 10,000", "BM_DenyWalk/10000", "BM_Denies/10000");
  reporter.PrintRatio("walk 10,000 / matcher 1,000,000", "BM_DenyWalk/10000", "BM_Denies/1000000");
  reporter.PrintRatio("matcher 1,000,000 / matcher 10,000", "BM_Denies/1000000", "BM_Denies/10000");
  benchmark::Shutdown();
  return 0;
}
