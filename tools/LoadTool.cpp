// Load tool: starts the real lobbyd (a copy in a temporary directory, on its fixed
// ports), drives it over loopback and prints one row of figures per run. It stops by
// itself; every wait is bounded.
//
//   LoadTool <path to lobbyd> [chat|relay|scale|all] [users, for chat alone]
#include "load/LoadClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

/// Logs in users up to the given count; returns the seconds the new logins took.
double LoginUpTo(TLobbyRun& run, std::vector<std::unique_ptr<TLoadClient>>& users, std::size_t count) {
  auto start = std::chrono::steady_clock::now();
  while (users.size() < count) {
    auto client = std::make_unique<TLoadClient>(TLoadClient::Connect(kLobbyPort));
    client->FName = "U" + std::to_string(users.size() + 10000);
    client->SendText(client->FName + ",NewUser, ,WaitOK,0,</END>\r\n");
    TLoadClient* newcomer = client.get();
    users.push_back(std::move(client));
    bool done = run.Poll(users, 30s, [&] { return newcomer->FSawAddressCheck; });
    if (!done)
      throw std::runtime_error("login of " + newcomer->FName + " did not complete");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Chat fan-out: senders chat as fast as the server takes it (a window of messages in
/// flight each), or at a given total rate; every user reads everything.
void ChatRun(TLobbyRun& run, std::vector<std::unique_ptr<TLoadClient>>& users, std::size_t senders, double rate,
             std::chrono::milliseconds duration, double* maxRate) {
  constexpr int kWindow = 8;
  for (auto& user : users) {
    user->FLatencies.clear();
    user->FLines = 0;
  }
  // Latency is sampled on a tenth of the receivers, which are read (with the senders)
  // every millisecond; the others every 20 ms, a twentieth of them in each round, so
  // each of their reads takes many lines and no round runs long. That keeps the tool's
  // own work well below the server's without touching a figure.
  std::vector<TLoadClient*> prompt;
  for (std::size_t i = 0; i < users.size(); ++i) {
    users[i]->FParseChat = i % 10 == 0;
    if (i % 10 == 0 || i < senders)
      prompt.push_back(users[i].get());
  }
  run.BeginPromptReading(users, prompt);
  std::size_t sent = 0;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + duration;
  TUsage before = run.ServerUsage(), toolBefore = ToolUsage();
  auto sendOne = [&](TLoadClient& sender) {
    sender.SendText(sender.FName + ",Chat,\"t" + std::to_string(NowNanos()) + " load test line of moderate length\",</END>\r\n");
    ++sender.FInFlight;
    ++sent;
  };
  auto nextRound = start;
  int round = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (std::size_t s = 0; s < senders; ++s) {
      TLoadClient& sender = *users[s];
      if (rate > 0) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (static_cast<double>(sent) < elapsed * rate && sender.FInFlight < 64)
          sendOne(sender);
      } else {
        while (sender.FInFlight < kWindow)
          sendOne(sender);
      }
    }
    run.ReadPrompt();
    for (std::size_t i = static_cast<std::size_t>(++round % 20); i < users.size(); i += 20)
      if (!users[i]->Drain())
        throw std::runtime_error("the server closed a client connection");
    nextRound += 1ms;
    std::this_thread::sleep_until(nextRound);
  }
  run.EndPromptReading(users);
  // Let what is in flight arrive.
  run.Poll(users, 10s, [&] {
    for (std::size_t s = 0; s < senders; ++s)
      if (users[s]->FInFlight > 0)
        return false;
    return true;
  });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TUsage after = run.ServerUsage(), toolAfter = ToolUsage();
  std::uint64_t deliveries = 0;
  std::vector<double> latencies;
  for (auto& user : users) {
    deliveries += user->FChatLines;
    user->FChatLines = 0;
    latencies.insert(latencies.end(), user->FLatencies.begin(), user->FLatencies.end());
    user->FParseChat = false;
  }
  double perSecond = static_cast<double>(deliveries) / seconds;
  if (maxRate)
    *maxRate = static_cast<double>(sent) / seconds;
  double serverCpu = after.FCpuSeconds - before.FCpuSeconds;
  std::printf("chat     N=%-5zu S=%-3zu %-10s deliveries/s=%-10.0f p50=%.2fms p99=%.2fms server_cpu_s_per_M=%.3f tool_cpu_s=%.2f server_cpu_s=%.2f rss=%.1fMiB\n",
              users.size(), senders, rate > 0 ? "half-rate" : "max-rate", perSecond, Percentile(latencies, 0.5) * 1e3,
              Percentile(latencies, 0.99) * 1e3, deliveries ? serverCpu / (static_cast<double>(deliveries) / 1e6) : 0.0,
              toolAfter.FCpuSeconds - toolBefore.FCpuSeconds, serverCpu, static_cast<double>(after.FRssBytes) / (1 << 20));
  std::fflush(stdout);
}

/// onlyUsers > 0 runs that one count of users (to look at one row closely).
void ChatScenario(const std::string& binary, std::size_t onlyUsers) {
  TLobbyRun run(binary);
  std::vector<std::unique_ptr<TLoadClient>> users;
  for (std::size_t n : {100u, 500u, 1000u}) {
    if (onlyUsers > 0)
      n = onlyUsers;
    LoginUpTo(run, users, n);
    run.Poll(users, 200ms, [] { return false; });
    for (std::size_t senders : {1u, 10u}) {
      double maxRate = 0;
      ChatRun(run, users, senders, 0, 3s, &maxRate);
      ChatRun(run, users, senders, maxRate / 2, 3s, nullptr);
    }
    if (onlyUsers > 0)
      break;
  }
}

void RelayScenario(const std::string& binary) {
  TLobbyRun run(binary);
  std::vector<std::unique_ptr<TLoadClient>> users;
  LoginUpTo(run, users, 2);
  TLoadClient& a = *users[0];
  TLoadClient& b = *users[1];
  a.SendText(a.FName + ",RequestServerDuel," + b.FName + ",</END>\r\n");
  run.Poll(users, 200ms, [] { return false; });
  b.SendText(b.FName + ",ServerDuelOK," + a.FName + ",</END>\r\n");
  run.Poll(users, 200ms, [] { return false; });
  TLoadClient relayA = TLoadClient::Connect(kRelayPort), relayB = TLoadClient::Connect(kRelayPort);
  relayA.SendText(a.FName + ",ServerDuelConnect,</END>\r\n");
  relayB.SendText(b.FName + ",ServerDuelConnect,</END>\r\n");
  run.Poll(users, 200ms, [] { return false; });

  auto [directA, directB] = TLoadClient::Pair();
  constexpr std::uint64_t kStreamBytes = 1ull << 30;
  double relayed = StreamSeconds(relayA, relayB, kStreamBytes, 16 * 1024);
  double direct = StreamSeconds(directA, directB, kStreamBytes, 16 * 1024);
  std::printf("relay    stream 1GiB/16KiB  relay=%.0fMB/s direct=%.0fMB/s ratio=%.2f\n", kStreamBytes / relayed / 1e6,
              kStreamBytes / direct / 1e6, direct / relayed);
  auto relayRtt = PingPong(relayA, relayB, 20000, 64);
  auto directRtt = PingPong(directA, directB, 20000, 64);
  std::printf("relay    ping-pong 20000x64B relay_p50=%.1fus direct_p50=%.1fus ratio=%.2f relay_p99=%.1fus\n",
              Percentile(relayRtt, 0.5) * 1e6, Percentile(directRtt, 0.5) * 1e6,
              Percentile(relayRtt, 0.5) / Percentile(directRtt, 0.5), Percentile(relayRtt, 0.99) * 1e6);
  std::fflush(stdout);
}

void ScaleScenario(const std::string& binary) {
  for (std::size_t n : {1000u, 2000u}) {
    TLobbyRun run(binary);
    std::vector<std::unique_ptr<TLoadClient>> users;
    run.Poll(users, 100ms, [] { return false; });
    TUsage idle = run.ServerUsage();
    double loginSeconds = LoginUpTo(run, users, n);
    run.Poll(users, 500ms, [] { return false; });
    TUsage loggedIn = run.ServerUsage();
    // One status broadcast's cost: a probe logs in and out repeatedly; each login sends
    // the status list to everyone, each departure the update list.
    constexpr int kCycles = 10;
    TUsage before = run.ServerUsage();
    std::uint64_t statusBytes = 0;
    for (int i = 0; i < kCycles; ++i) {
      LoginUpTo(run, users, n + 1);
      statusBytes = users.back()->FLastStatusBytes;
      users.pop_back();
      run.Poll(users, 2s, [&] { bool seen = users.front()->FSawUpdate;
        users.front()->FSawUpdate = false;
        return seen; });
    }
    run.Poll(users, 300ms, [] { return false; });
    TUsage after = run.ServerUsage();
    double perBroadcast = (after.FCpuSeconds - before.FCpuSeconds) / (2 * kCycles);
    double floor = BareBroadcastSeconds(n, statusBytes);
    std::printf("scale    N=%-5zu login_all=%.2fs rss_per_user=%.0fB broadcast_cpu=%.2fms floor=%.2fms ratio=%.2f\n", n,
                loginSeconds, static_cast<double>(loggedIn.FRssBytes - idle.FRssBytes) / static_cast<double>(n),
                perBroadcast * 1e3, floor * 1e3, perBroadcast / floor);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path to lobbyd> [chat|relay|scale|all] [users, for chat alone]\n", argv[0]);
    return 2;
  }
  std::string what = argc > 2 ? argv[2] : "all";
  try {
    RaiseDescriptorLimit();
    if (what == "chat" || what == "all")
      ChatScenario(argv[1], argc > 3 ? std::stoul(argv[3]) : 0);
    if (what == "relay" || what == "all")
      RelayScenario(argv[1]);
    if (what == "scale" || what == "all")
      ScaleScenario(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "LoadTool: %s\n", error.what());
    return 1;
  }
  return 0;
}
