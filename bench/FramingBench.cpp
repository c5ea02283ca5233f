// Throughput of the lobby's framing on typical chat traffic.
#include "lobby/Framing.h"

#include <benchmark/benchmark.h>

#include <string>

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

// Reassembly of one read's text into complete messages (what every lobby read costs
// before dispatch), fed in reads of the given size so lines straddle read boundaries.
void BM_HandleLobbyDataFraming(benchmark::State& state) {
  const std::string text = Traffic(1 << 20);
  const auto readSize = static_cast<std::size_t>(state.range(0));
  std::size_t messages = 0;
  for (auto _ : state) {
    std::string carry;
    for (std::size_t at = 0; at < text.size(); at += readSize) {
      AssembleMessages(carry, std::string_view(text).substr(at, readSize), [&](std::string_view line) {
        benchmark::DoNotOptimize(line.data());
        ++messages;
        return true;
      });
    }
  }
  benchmark::DoNotOptimize(messages);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HandleLobbyDataFraming)->Arg(1500)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();
