// Throughput of the lobby's framing on typical chat traffic, and the cost of a read that
// extends a long carried line, before (AssembleMessages, which joins and rescans the whole
// line) and after (TLineAssembler, which resumes its scan). Ends with the ratios.
#include "framing/Framing.h"
#include "framing/LineAssembler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

std::string TypicalLine(int i) {
  // A chat line as clients send it: name, command, quoted text of mixed width.
  return "Player" + std::to_string(i % 97) +
         ",Chat,\"\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd GG, well played! \x82\xe6\x82\xeb\x82\xb5\x82\xad round " +
         std::to_string(i) + "\",</END>\r\n";
}

std::string Traffic(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += TypicalLine(i);
  return text;
}

void BM_SplitFields(benchmark::State& state) {
  std::string line = TypicalLine(12345);
  line.resize(line.size() - 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(SplitFields(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_SplitFields);

constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

// Reassembly of one read's text into complete messages (what every lobby read costs
// before dispatch), fed in reads of the given size so lines straddle read boundaries.
std::size_t ReferencePass(std::string_view text, std::size_t readSize) {
  std::size_t messages = 0;
  std::string carry;
  for (std::size_t at = 0; at < text.size(); at += readSize) {
    AssembleMessages(carry, text.substr(at, readSize), [&](std::string_view line) {
      benchmark::DoNotOptimize(line.data());
      ++messages;
      return true;
    });
  }
  return messages;
}

// The same reads through one connection's assembler.
std::size_t AssemblerPass(std::string_view text, std::size_t readSize) {
  std::size_t messages = 0;
  TLineAssembler assembler;
  for (std::size_t at = 0; at < text.size(); at += readSize) {
    assembler.Feed(text.substr(at, readSize), kNoBound, [&](std::string_view line) {
      benchmark::DoNotOptimize(line.data());
      ++messages;
      return true;
    });
  }
  return messages;
}

template <std::size_t (*TPass)(std::string_view, std::size_t)>
void BM_Framing(benchmark::State& state) {
  const std::string text = Traffic(1 << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(TPass(text, static_cast<std::size_t>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_HandleLobbyDataFraming(benchmark::State& state) { BM_Framing<ReferencePass>(state); }
void BM_LineAssemblerFraming(benchmark::State& state) { BM_Framing<AssemblerPass>(state); }
BENCHMARK(BM_HandleLobbyDataFraming)->Arg(1500)->Arg(64 * 1024);
BENCHMARK(BM_LineAssemblerFraming)->Arg(1500)->Arg(64 * 1024);

double ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Both passes in turn, order alternating, so that a shared machine's load falls on both
// alike; counters: the median CPU time of each pass over the 1 MiB of traffic.
void BM_FramingInTurn(benchmark::State& state) {
  const std::string text = Traffic(1 << 20);
  const auto readSize = static_cast<std::size_t>(state.range(0));
  std::vector<double> reference, assembler;
  auto timed = [&](auto pass, std::vector<double>& into) {
    const double begin = ThreadCpuNanoseconds();
    benchmark::DoNotOptimize(pass(text, readSize));
    into.push_back(ThreadCpuNanoseconds() - begin);
  };
  for (auto _ : state) {
    if (reference.size() % 2 == 0) {
      timed(ReferencePass, reference);
      timed(AssemblerPass, assembler);
    } else {
      timed(AssemblerPass, assembler);
      timed(ReferencePass, reference);
    }
  }
  state.counters["reference_ns"] = Median(reference);
  state.counters["assembler_ns"] = Median(assembler);
}
BENCHMARK(BM_FramingInTurn)->Arg(1500)->Arg(64 * 1024);

// A hostile client's incomplete line: an open quoted field of the given length, mixed width.
std::string OpenQuotedLine(std::size_t bytes) {
  std::string line = "Mallory,Chat,\"";
  while (line.size() < bytes)
    line += "\x82\xa0 ab, cd \x82\xcd";
  line.resize(bytes);
  return line;
}

constexpr std::string_view kTrickle = "ab";

// One 2-byte read on top of the carried line (per iteration: one read).
void BM_TrickleReference(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  std::string carry = OpenQuotedLine(length);
  std::size_t messages = 0;
  for (auto _ : state) {
    AssembleMessages(carry, kTrickle, [&](std::string_view) {
      ++messages;
      return true;
    });
    // Every read meets a line of the same length (the cut costs nothing).
    carry.resize(length);
  }
  if (messages != 0)
    state.SkipWithError("the open line was dispatched");
}
BENCHMARK(BM_TrickleReference)->Arg(64 * 1024)->Arg(1 << 20);

void BM_TrickleAssembler(benchmark::State& state) {
  TLineAssembler assembler;
  std::size_t messages = 0;
  auto onMessage = [&](std::string_view) {
    ++messages;
    return true;
  };
  assembler.Feed(OpenQuotedLine(static_cast<std::size_t>(state.range(0))), kNoBound, onMessage);
  // The first read after a line is carried scans it once; the reads after it resume.
  assembler.Feed(kTrickle, kNoBound, onMessage);
  for (auto _ : state)
    assembler.Feed(kTrickle, kNoBound, onMessage);
  if (messages != 0 || assembler.Empty())
    state.SkipWithError("the open line was dispatched");
}
BENCHMARK(BM_TrickleAssembler)->Arg(64 * 1024)->Arg(1 << 20);

/// Prints the usual table, then each assembler figure beside its reference: CPU time per
/// iteration (the machine is shared, and wall time counts the others' work too), the median
/// when run with --benchmark_repetitions.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred)
        continue;
      const double nanoseconds = run.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                 benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string name = run.run_name.str();
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && (run.run_type != Run::RT_Iteration || FMedian[name]))
        continue;
      FMedian[name] = median;
      FNanoseconds[name] = nanoseconds;
      // A benchmark that timed both passes itself.
      for (const char* side : {"reference_ns", "assembler_ns"})
        if (auto counter = run.counters.find(side); counter != run.counters.end())
          FNanoseconds[name + "#" + side] = counter->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    const struct {
      const char* Reference;
      const char* Assembler;
      const char* What;
    } pairs[] = {
        {"BM_TrickleReference/65536", "BM_TrickleAssembler/65536", "2-byte read on a 64 KiB open line"},
        {"BM_TrickleReference/1048576", "BM_TrickleAssembler/1048576", "2-byte read on a 1 MiB open line"},
        {"BM_HandleLobbyDataFraming/1500", "BM_LineAssemblerFraming/1500", "1 MiB of chat lines in 1500-byte reads"},
        {"BM_HandleLobbyDataFraming/65536", "BM_LineAssemblerFraming/65536", "1 MiB of chat lines in 64 KiB reads"},
        {"BM_FramingInTurn/1500#reference_ns", "BM_FramingInTurn/1500#assembler_ns",
         "the same, 1500-byte reads, passes in turn"},
        {"BM_FramingInTurn/65536#reference_ns", "BM_FramingInTurn/65536#assembler_ns",
         "the same, 64 KiB reads, passes in turn"},
    };
    std::printf("\n%-42s %16s %16s %12s\n", "case (CPU ns per iteration)", "reference ns", "assembler ns", "ref/asm");
    for (const auto& pair : pairs) {
      auto reference = FNanoseconds.find(pair.Reference);
      auto assembler = FNanoseconds.find(pair.Assembler);
      if (reference == FNanoseconds.end() || assembler == FNanoseconds.end())
        continue;
      std::printf("%-42s %16.1f %16.1f %12.2f\n", pair.What, reference->second, assembler->second,
                  reference->second / assembler->second);
    }
  }

private:
  std::map<std::string, double> FNanoseconds;
  std::map<std::string, bool> FMedian;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
