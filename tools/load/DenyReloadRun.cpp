#include "load/DenyReloadRun.h"

#include "load/LoadClient.h"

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
constexpr auto kReloadEvery = 2s;
/// Chat lines a second from each of the two users.
constexpr double kLinesPerSecond = 50;
/// Well above the users' lines, so the server's per-connection rate never holds one back
/// and every delay measured is the event loop's own.
constexpr const char* kSettings = "MessageRate=1000\r\n";
/// As many distinct ",10.x.y.z," entries as there are.
constexpr std::size_t kMaxEntries = std::size_t{1} << 24;
/// What the server says on standard error at the end of each reload.
constexpr std::string_view kReloadedLine = "reloaded the deny list";

/// Entries ",10.x.y.z,": distinct, and none occurs in the access line of a user from 127/8.
std::string DenyListText(std::size_t entries) {
  std::string text;
  text.reserve(entries * 20);
  for (std::size_t i = 0; i < entries; ++i)
    text.append(",10.").append(std::to_string(i >> 16)).append(".").append(std::to_string(i >> 8 & 255)).append(".").append(std::to_string(i & 255)).append(",\r\n");
  return text;
}

std::size_t ReloadsLogged(const TLobbyRun& run) {
  const std::string log = run.ServerLog();
  std::size_t count = 0;
  for (auto at = log.find(kReloadedLine); at != std::string::npos; at = log.find(kReloadedLine, at + kReloadedLine.size()))
    ++count;
  return count;
}

struct TPhaseResult {
  std::vector<double> FRoundTrips;
  /// The timer's lines that had not come back 10 s after the phase.
  int FLost = 0;
  std::size_t FSignals = 0;
  std::size_t FReloads = 0;
};

/// Both users send kLinesPerSecond chat lines for kPhase. Only the timer's lines carry
/// their send time ("t" first, read by TLoadClient), and only the timer parses them, so
/// every figure is a line's trip to the server and back to its own sender. With reloads,
/// the server gets a SIGHUP kFirstReload in and then every kReloadEvery.
TPhaseResult Phase(TLobbyRun& run, std::vector<std::unique_ptr<TLoadClient>>& users, bool reloads) {
  TLoadClient& chatter = *users[0];
  TLoadClient& timer = *users[1];
  timer.FLatencies.clear();
  timer.FInFlight = 0;
  chatter.FInFlight = 0;
  TPhaseResult result;
  const std::size_t reloadsBefore = ReloadsLogged(run);
  std::size_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  auto nextReload = start + kFirstReload;
  while (std::chrono::steady_clock::now() < start + kPhase) {
    const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * kLinesPerSecond;
    for (; static_cast<double>(sent) < due; ++sent) {
      timer.SendText(timer.FName + ",Chat,\"t" + std::to_string(NowNanos()) + " round trip\",</END>\r\n");
      ++timer.FInFlight;
      chatter.SendText(chatter.FName + ",Chat,\"a line of moderate length from the other user\",</END>\r\n");
      ++chatter.FInFlight;
    }
    if (reloads && std::chrono::steady_clock::now() >= nextReload) {
      if (::kill(run.Pid(), SIGHUP) != 0)
        throw std::runtime_error(std::string("cannot signal the server: ") + std::strerror(errno));
      ++result.FSignals;
      nextReload += kReloadEvery;
    }
    // Reads as lines arrive, so a round trip ends when its line does.
    run.Poll(users, 1ms, [] { return false; });
  }
  run.Poll(users, 10s, [&] { return timer.FInFlight <= 0 && chatter.FInFlight <= 0; });
  // A reload still under way ends within this; its line is counted then.
  run.Poll(users, 30s, [&] { return ReloadsLogged(run) - reloadsBefore >= result.FSignals; });
  result.FRoundTrips = timer.FLatencies;
  result.FLost = std::max(timer.FInFlight, 0);
  result.FReloads = ReloadsLogged(run) - reloadsBefore;
  return result;
}

double Largest(const std::vector<double>& values) { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }

void PrintPhase(std::size_t entries, bool reloads, const TPhaseResult& result) {
  std::printf("denyreload entries=%-8zu %-10s round_trips=%-4zu p50=%.2fms p99=%.2fms max=%.2fms lost=%d reloads_done=%zu sighups=%zu\n", entries,
              reloads ? "reload/2s" : "quiet", result.FRoundTrips.size(), Percentile(result.FRoundTrips, 0.5) * 1e3,
              Percentile(result.FRoundTrips, 0.99) * 1e3, Largest(result.FRoundTrips) * 1e3, result.FLost, result.FReloads, result.FSignals);
  std::fflush(stdout);
}

}  // namespace

void DenyReloadScenario(const std::string& binary, std::size_t entries) {
  if (entries == 0 || entries > kMaxEntries)
    throw std::runtime_error("denyreload takes 1 to " + std::to_string(kMaxEntries) + " entries");
  TLobbyRun run(binary, kSettings, DenyListText(entries));
  std::vector<std::unique_ptr<TLoadClient>> users;
  for (unsigned i = 0; i < 2; ++i) {
    // Addresses of their own (127.7.0.x), as no other scenario uses.
    auto user = std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(LoopbackAddress(7, 0, i + 1), kLobbyPort));
    user->FName = "U" + std::to_string(TLoadClient::kFirstUserNumber + i);
    user->SendText(user->FName + ",NewUser, ,WaitOK,0,</END>\r\n");
    users.push_back(std::move(user));
  }
  if (!run.Poll(users, 30s, [&] { return users[0]->FSawAddressCheck && users[1]->FSawAddressCheck; }))
    throw std::runtime_error("the two users could not log in");
  users[1]->FParseChat = true;
  // The status lists of the logins come and go before the first phase.
  run.Poll(users, 1s, [] { return false; });
  const TPhaseResult quiet = Phase(run, users, false);
  PrintPhase(entries, false, quiet);
  const TPhaseResult reloading = Phase(run, users, true);
  PrintPhase(entries, true, reloading);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("denyreload entries=%-8zu ratio reload/quiet: p50=%.2f p99=%.2f max=%.2f\n", entries,
              ratio(Percentile(reloading.FRoundTrips, 0.5), Percentile(quiet.FRoundTrips, 0.5)),
              ratio(Percentile(reloading.FRoundTrips, 0.99), Percentile(quiet.FRoundTrips, 0.99)),
              ratio(Largest(reloading.FRoundTrips), Largest(quiet.FRoundTrips)));
  std::fflush(stdout);
}
