// Load tool: starts the real lobbyd (a copy in a temporary directory, on its fixed
// ports), drives it over loopback and prints one row of figures per run. It stops by
// itself; every wait is bounded.
//
//   LoadTool <path to lobbyd> [chat|relay|scale|hostile|storm|amplify|denyreload|banspage|crowdchat|all] [users, for chat or storm alone | attack kinds, for hostile alone | seconds a phase and users, for amplify | deny entries, for denyreload or banspage | seconds, for crowdchat]
#include "load/AmplifyRun.h"
#include "load/BansPageRun.h"
#include "load/CrowdChatRun.h"
#include "load/DenyReloadRun.h"
#include "load/HostileRun.h"
#include "load/LoadClient.h"
#include "load/StormRun.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

/// The address login k on one server connects from: 127.6.x.y, one of its own, so the
/// server's per-address bounds (connections, connects and logins a second) never count
/// two users together. 64,000 of them, more than any run logs in on one server.
std::uint32_t UserAddress(std::size_t login) {
  if (login >= 256 * 250)
    throw std::runtime_error("more logins than user addresses");
  return LoopbackAddress(6, static_cast<unsigned>(login / 250), static_cast<unsigned>(login % 250 + 1));
}

/// Logs in users up to the given count, each from the next user address (logins counts
/// the logins made on this server so far); returns the seconds the new logins took.
double LoginUpTo(TLobbyRun& run, std::vector<std::unique_ptr<TLoadClient>>& users, std::size_t count, std::size_t& logins) {
  auto start = std::chrono::steady_clock::now();
  while (users.size() < count) {
    auto client = std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(UserAddress(logins++), kLobbyPort));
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
             std::chrono::milliseconds duration, double barePass, double* maxRate) {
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
  // The longest time between two rounds: if the tool itself stalls, this says so.
  auto lastRound = start;
  double longestRound = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    longestRound = std::max(longestRound, std::chrono::duration<double>(now - lastRound).count());
    lastRound = now;
    if (rate > 0) {
      // Every line now due goes out, the senders taking turns.
      const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * rate;
      for (bool any = true; any && static_cast<double>(sent) < due;) {
        any = false;
        for (std::size_t s = 0; s < senders && static_cast<double>(sent) < due; ++s) {
          if (users[s]->FInFlight < 64) {
            sendOne(*users[s]);
            any = true;
          }
        }
      }
    } else {
      for (std::size_t s = 0; s < senders; ++s)
        while (users[s]->FInFlight < kWindow)
          sendOne(*users[s]);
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
  std::printf("chat     N=%-5zu S=%-3zu %-10s deliveries/s=%-10.0f p50=%.2fms p99=%.2fms bare_pass=%.2fms tool_longest_round=%.1fms server_cpu_s_per_M=%.3f tool_cpu_s=%.2f server_cpu_s=%.2f rss=%.1fMiB\n",
              users.size(), senders, rate > 0 ? "half-rate" : "max-rate", perSecond, Percentile(latencies, 0.5) * 1e3,
              Percentile(latencies, 0.99) * 1e3, barePass * 1e3, longestRound * 1e3, deliveries ? serverCpu / (static_cast<double>(deliveries) / 1e6) : 0.0,
              toolAfter.FCpuSeconds - toolBefore.FCpuSeconds, serverCpu, static_cast<double>(after.FRssBytes) / (1 << 20));
  std::fflush(stdout);
}

/// onlyUsers > 0 runs that one count of users (to look at one row closely).
void ChatScenario(const std::string& binary, std::size_t onlyUsers) {
  // The fan-out is measured, not the message rates or the broadcast budget that would
  // hold the senders (all from one address) back.
  TLobbyRun run(binary, "MessageRate=100000\r\nBroadcastBytesPerSecond=1073741824\r\n");
  std::vector<std::unique_ptr<TLoadClient>> users;
  std::size_t logins = 0;
  for (std::size_t n : {100u, 500u, 1000u}) {
    if (onlyUsers > 0)
      n = onlyUsers;
    LoginUpTo(run, users, n, logins);
    run.Poll(users, 200ms, [] { return false; });
    // The floor under every latency: one chat line written to each user by a bare loop.
    // A line waits for the write pass under way, then for its own turn in the next.
    const double barePass = BareBroadcastSeconds(n, 120);
    for (std::size_t senders : {1u, 10u}) {
      double maxRate = 0;
      ChatRun(run, users, senders, 0, 3s, barePass, &maxRate);
      ChatRun(run, users, senders, maxRate / 2, 3s, barePass, nullptr);
    }
    if (onlyUsers > 0)
      break;
  }
}

void RelayScenario(const std::string& binary) {
  TLobbyRun run(binary);
  std::vector<std::unique_ptr<TLoadClient>> users;
  std::size_t logins = 0;
  LoginUpTo(run, users, 2, logins);
  TLoadClient& a = *users[0];
  TLoadClient& b = *users[1];
  a.SendText(a.FName + ",RequestServerDuel," + b.FName + ",</END>\r\n");
  run.Poll(users, 200ms, [] { return false; });
  b.SendText(b.FName + ",ServerDuelOK," + a.FName + ",</END>\r\n");
  run.Poll(users, 200ms, [] { return false; });
  // The server binds a relay connection only from its user's own address.
  TLoadClient relayA = TLoadClient::ConnectFrom(UserAddress(0), kRelayPort), relayB = TLoadClient::ConnectFrom(UserAddress(1), kRelayPort);
  relayA.SendText(a.FName + ",ServerDuelConnect,</END>\r\n");
  relayB.SendText(b.FName + ",ServerDuelConnect,</END>\r\n");
  run.Poll(users, 200ms, [] { return false; });

  auto [directA, directB] = TLoadClient::Pair();
  TBareRelay bare;
  run.SeparateCpus();
  // lobbyd's relay, a bare copying relay and a direct connection take turns, so all
  // three see the same machine; each stream figure is the median of three.
  constexpr std::uint64_t kStreamBytes = 1ull << 30;
  std::vector<double> relayed, bared, direct;
  auto rate = [&](TLoadClient& writer, TLoadClient& reader) {
    return static_cast<double>(kStreamBytes) / StreamSeconds(writer, reader, kStreamBytes, 16 * 1024) / 1e6;
  };
  for (int round = 0; round < 3; ++round) {
    relayed.push_back(rate(relayA, relayB));
    bared.push_back(rate(bare.A(), bare.B()));
    direct.push_back(rate(directA, directB));
  }
  const double relayRate = Percentile(relayed, 0.5), bareRate = Percentile(bared, 0.5), directRate = Percentile(direct, 0.5);
  std::printf("relay    stream 1GiB/16KiB x3  relay=%.0fMB/s bare_relay=%.0fMB/s direct=%.0fMB/s relay_share=%.2f bare_share=%.2f\n",
              relayRate, bareRate, directRate, relayRate / directRate, bareRate / directRate);
  std::fflush(stdout);
  // 20,000 round trips each, in forty turns of 500.
  std::vector<double> relayRtt, bareRtt, directRtt;
  for (int round = 0; round < 40; ++round) {
    for (auto [from, to, times] : {std::tuple{&relayA, &relayB, &relayRtt}, std::tuple{&bare.A(), &bare.B(), &bareRtt},
                                   std::tuple{&directA, &directB, &directRtt}}) {
      auto turn = PingPong(*from, *to, 500, 64);
      times->insert(times->end(), turn.begin(), turn.end());
    }
  }
  const double relayP50 = Percentile(relayRtt, 0.5), bareP50 = Percentile(bareRtt, 0.5), directP50 = Percentile(directRtt, 0.5);
  std::printf("relay    ping-pong 20000x64B relay_p50=%.1fus bare_relay_p50=%.1fus direct_p50=%.1fus ratio=%.2f bare_ratio=%.2f relay_p99=%.1fus\n",
              relayP50 * 1e6, bareP50 * 1e6, directP50 * 1e6, relayP50 / directP50, bareP50 / directP50,
              Percentile(relayRtt, 0.99) * 1e6);
  std::fflush(stdout);
}

void ScaleScenario(const std::string& binary) {
  for (std::size_t n : {1000u, 2000u}) {
    TLobbyRun run(binary);
    std::vector<std::unique_ptr<TLoadClient>> users;
    std::size_t logins = 0;
    run.Poll(users, 100ms, [] { return false; });
    TUsage idle = run.ServerUsage();
    double loginSeconds = LoginUpTo(run, users, n, logins);
    run.Poll(users, 500ms, [] { return false; });
    TUsage loggedIn = run.ServerUsage();
    // One status broadcast's cost: a probe logs in and out repeatedly; each login sends
    // the status list to everyone, each departure the update list. A cycle ends when
    // the last user has the update; the median cycle leaves out the periodic list. Each
    // probe login comes from a new address, as every user's does.
    constexpr int kCycles = 20;
    std::uint64_t statusBytes = 0;
    std::vector<double> cycles;
    for (int i = 0; i < kCycles; ++i) {
      const double before = run.ServerRunSeconds();
      LoginUpTo(run, users, n + 1, logins);
      statusBytes = users.back()->FLastStatusBytes;
      users.pop_back();
      run.Poll(users, 2s, [&] { return users.back()->FSawUpdate; });
      for (auto& user : users)
        user->FSawUpdate = false;
      cycles.push_back(run.ServerRunSeconds() - before);
    }
    double perBroadcast = Percentile(cycles, 0.5) / 2;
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
    std::fprintf(stderr, "usage: %s <path to lobbyd> [chat|relay|scale|hostile|storm|amplify|denyreload|banspage|crowdchat|all] [users, for chat or storm alone | attack kinds, for hostile alone | seconds a phase and users, for amplify | deny entries, for denyreload or banspage | seconds, for crowdchat]\n", argv[0]);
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
    if (what == "hostile")
      HostileScenario(argv[1], argc > 3 ? argv[3] : "");
    if (what == "storm")
      StormScenario(argv[1], argc > 3 ? std::stoul(argv[3]) : 0);
    if (what == "amplify")
      AmplifyScenario(argv[1], std::chrono::seconds(argc > 3 ? std::stoul(argv[3]) : 10), argc > 4 ? std::stoul(argv[4]) : 300);
    if (what == "denyreload")
      DenyReloadScenario(argv[1], argc > 3 ? std::stoul(argv[3]) : 1'000'000);
    if (what == "banspage")
      BansPageScenario(argv[1], argc > 3 ? std::stoul(argv[3]) : 1'000'000);
    if (what == "crowdchat")
      CrowdChatScenario(argv[1], std::chrono::seconds(argc > 3 ? std::stoul(argv[3]) : 60));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "LoadTool: %s\n", error.what());
    return 1;
  }
  return 0;
}
