/*
 * Measures how much reloading a deny list slows chat on a running server. The scenario starts one
 * server with a generated list and runs the same pair of users through two phases, first without
 * signals and then with periodic SIGHUPs. Each phase takes the round trips from the pair and
 * counts finished reloads in the server's log. The quiet phase must come first, since its figures
 * are the divisor of the closing ratios.
 */
#include "load/DenyReloadRun.h"

#include "load/LoadClient.h"
#include "load/RoundTripPair.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kPhase = 10s;
/// The first reload comes this far into its phase, the others kReloadEvery apart.
constexpr auto kFirstReload = 1s;
// The row label "reload/2s" spells this interval out, so the two must change together.
constexpr auto kReloadEvery = 2s;
/// What the server says on standard error at the end of each reload.
constexpr std::string_view kReloadedLine = "reloaded the deny list";

// Counts over the whole log since the server started, so a caller needs the difference between two
// calls to get one phase's reloads.
std::size_t ReloadsLogged(const TLobbyRun& run) {
  const std::string log = run.ServerLog();
  std::size_t count = 0;
  for (auto at = log.find(kReloadedLine); at != std::string::npos; at = log.find(kReloadedLine, at + kReloadedLine.size()))
    ++count;
  return count;
}

struct TPhaseResult {
  TRoundTripPair::TPhase FChat;
  // Pending SIGHUPs do not queue: one sent while another is still pending merges with it, so
  // signals and reloads are counted apart.
  std::size_t FSignals = 0;
  std::size_t FReloads = 0;
};

/// The pair chats for kPhase; with reloads, the server gets a SIGHUP kFirstReload in and
/// then every kReloadEvery.
TPhaseResult Phase(TLobbyRun& run, TRoundTripPair& users, bool reloads) {
  TPhaseResult result;
  const std::size_t reloadsBefore = ReloadsLogged(run);
  auto nextReload = std::chrono::steady_clock::duration(kFirstReload);
  result.FChat = users.Run(kPhase, [&](std::chrono::steady_clock::duration elapsed) {
    if (!reloads || elapsed < nextReload)
      return;
    if (::kill(run.Pid(), SIGHUP) != 0)
      throw std::runtime_error(std::string("cannot signal the server: ") + std::strerror(errno));
    ++result.FSignals;
    // Steps from the planned time, not from elapsed, so a late callback does not shift later
    // signals: they fall due at 1, 3, 5, 7 and 9 s.
    nextReload += kReloadEvery;
  });
  // A reload still under way ends within this; its line is counted then.
  users.Wait(30s, [&] { return ReloadsLogged(run) - reloadsBefore >= result.FSignals; });
  result.FReloads = ReloadsLogged(run) - reloadsBefore;
  return result;
}

void PrintPhase(std::size_t entries, bool reloads, const TPhaseResult& result) {
  std::printf("denyreload entries=%-8zu %-10s round_trips=%-4zu p50=%.2fms p99=%.2fms max=%.2fms lost=%d reloads_done=%zu sighups=%zu\n", entries,
              reloads ? "reload/2s" : "quiet", result.FChat.FRoundTrips.size(), Percentile(result.FChat.FRoundTrips, 0.5) * 1e3,
              Percentile(result.FChat.FRoundTrips, 0.99) * 1e3, Largest(result.FChat.FRoundTrips) * 1e3, result.FChat.FLost, result.FReloads,
              result.FSignals);
  std::fflush(stdout);
}

}  // namespace

std::string DenyListText(std::size_t entries) {
  // Beyond 2^24 entries the second octet would pass 255.
  if (entries == 0 || entries > kMaxDenyEntries)
    throw std::runtime_error("a deny list of 1 to " + std::to_string(kMaxDenyEntries) + " entries");
  std::string text;
  text.reserve(entries * 20);
  for (std::size_t i = 0; i < entries; ++i)
    text.append(",10.").append(std::to_string(i >> 16)).append(".").append(std::to_string(i >> 8 & 255)).append(".").append(std::to_string(i & 255)).append(",\r\n");
  return text;
}

void DenyReloadScenario(const std::string& binary, std::size_t entries) {
  TLobbyRun run(binary, TRoundTripPair::kSettings, DenyListText(entries));
  // Addresses of their own (127.7.0.x), as no other scenario uses.
  TRoundTripPair users(run, 7);
  const TPhaseResult quiet = Phase(run, users, false);
  PrintPhase(entries, false, quiet);
  const TPhaseResult reloading = Phase(run, users, true);
  PrintPhase(entries, true, reloading);
  // A zero quiet figure, which cannot be divided by, gives a ratio of 0.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("denyreload entries=%-8zu ratio reload/quiet: p50=%.2f p99=%.2f max=%.2f\n", entries,
              ratio(Percentile(reloading.FChat.FRoundTrips, 0.5), Percentile(quiet.FChat.FRoundTrips, 0.5)),
              ratio(Percentile(reloading.FChat.FRoundTrips, 0.99), Percentile(quiet.FChat.FRoundTrips, 0.99)),
              ratio(Largest(reloading.FChat.FRoundTrips), Largest(quiet.FChat.FRoundTrips)));
  std::fflush(stdout);
}
