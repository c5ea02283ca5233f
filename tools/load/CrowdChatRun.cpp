/*
 * Compares the chat latency of a few ordinary users before and while a crowd on ten addresses
 * chats, and tells whether a reader on a slow link stays connected. After login one thread drives
 * all sockets in rounds of about 1 ms, so nothing in a round may block for long. Sending and slow
 * reading are paced by comparing counters with the time elapsed, so a late round catches up. Both
 * phases use the same connections, and a slow reader dropped in the first stays dropped in the
 * second.
 */
#include "load/CrowdChatRun.h"

#include "load/LoadClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr unsigned kCrowdAddresses = 10;
// 10 addresses with 16 users each make 160 users, who at 20 lines a second offer 3,200 lines a
// second.
constexpr unsigned kPerAddress = 16;
/// Lines a second from each crowd user, and the padding that makes each about 319 bytes.
constexpr double kCrowdRate = 20;
constexpr std::size_t kCrowdPad = 280;
constexpr std::size_t kOrdinaryUsers = 10;
/// Lines a second from each ordinary user.
constexpr double kOrdinaryRate = 2;
/// The slow reader's link.
constexpr double kSlowBytesPerSecond = 100e3;
constexpr auto kQuietTime = 5s;

// Pads to four digits: 7 becomes "0007". Longer numbers stay whole, and the size test keeps the
// unsigned subtraction from wrapping.
std::string Number(unsigned value) {
  std::string text = std::to_string(value);
  return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

// Sends every login before reading any reply, so the group logs in together and shares one 60 s
// deadline. Throws when time runs out or a connection closes.
void LogInAll(std::vector<std::unique_ptr<TLoadClient>>& clients) {
  for (auto& client : clients)
    client->SendText(client->FName + ",NewUser, ,WaitOK,0,</END>\r\n");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::all_of(clients.begin(), clients.end(), [](auto& client) { return client->FSawAddressCheck; })) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the users could not all log in");
    for (auto& client : clients)
      if (!client->Drain())
        throw std::runtime_error(client->FName + " was closed while logging in");
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

void CrowdChatScenario(const std::string& binary, std::chrono::seconds duration) {
  // Logins come fast from each crowd address; everything else is the default.
  TLobbyRun run(binary, "LoginRate=1000\r\n");
  // The slow reader gets a vector of its own only because LogInAll takes one.
  std::vector<std::unique_ptr<TLoadClient>> ordinary, crowd, slowOnly;
  for (std::size_t i = 0; i < kOrdinaryUsers; ++i) {
    ordinary.push_back(std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(LoopbackAddress(3, 0, static_cast<unsigned>(i + 1)), kLobbyPort)));
    ordinary.back()->FName = "U" + std::to_string(TLoadClient::kFirstUserNumber + i);
    ordinary.back()->FParseChat = true;
  }
  for (unsigned a = 1; a <= kCrowdAddresses; ++a)
    for (unsigned k = 0; k < kPerAddress; ++k) {
      crowd.push_back(std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(LoopbackAddress(6, 0, a), kLobbyPort)));
      // The last digit of the address keeps names equally long: address 10 gives C00000 to C00015.
      // More than ten addresses would repeat names.
      crowd.back()->FName = "C" + std::to_string(a % 10) + Number(k);
    }
  slowOnly.push_back(std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(LoopbackAddress(7, 0, 1), kLobbyPort)));
  TLoadClient& slow = *slowOnly.back();
  slow.FName = "Slow01";
  // With a small receive buffer, unread data soon backs up to the server instead of collecting in
  // this socket.
  const int small = 16 * 1024;
  ::setsockopt(slow.FFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Each call drains only its own group, so users logged in earlier go unread until the later
  // groups are done.
  LogInAll(ordinary);
  LogInAll(slowOnly);
  LogInAll(crowd);
  std::printf("crowdchat setup   server_pid=%d crowd=%u from=127.6.0.1-%u line_bytes~319 rate=%.0f/s each slow_reader=%.0fkB/s ordinary=%zu\n",
              run.Pid(), kCrowdAddresses * kPerAddress, kCrowdAddresses, kCrowdRate, kSlowBytesPerSecond / 1e3, kOrdinaryUsers);
  std::fflush(stdout);

  char buffer[65536];
  bool slowOpen = true;
  double slowDroppedAt = -1;
  // Runs one phase and appends its latencies. The byte and line counters must start at zero,
  // because they are held against the time since this phase began.
  auto runPhase = [&](std::chrono::seconds length, bool crowdChats, std::vector<double>& latencies, std::uint64_t& slowBytes,
                      std::uint64_t& crowdSent) {
    for (auto& user : ordinary)
      user->FLatencies.clear();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t ordinarySent = 0;
    std::size_t turn = 0, drainTurn = 0;
    for (auto round = start; std::chrono::steady_clock::now() < start + length;) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Ten users at 2 lines a second make 20 a second: after 0.5 s ten lines are due, one from
      // each user in turn.
      for (; static_cast<double>(ordinarySent) < elapsed * kOrdinaryRate * kOrdinaryUsers; ++ordinarySent) {
        TLoadClient& user = *ordinary[ordinarySent % kOrdinaryUsers];
        user.SendText(user.FName + ",Chat,\"t" + std::to_string(NowNanos()) + " an ordinary line\",</END>\r\n");
      }
      if (crowdChats) {
        for (; static_cast<double>(crowdSent) < elapsed * kCrowdRate * static_cast<double>(crowd.size()); ++crowdSent) {
          TLoadClient& user = *crowd[turn++ % crowd.size()];
          // A user without a socket just loses its turn; the others do not send more to make up
          // for it.
          if (user.FFd >= 0)
            user.SendText(user.FName + ",Chat,\"" + std::to_string(crowdSent) + " " + std::string(kCrowdPad, 'c') + "\",</END>\r\n");
        }
      }
      for (auto& user : ordinary)
        user->Drain();
      // The crowd reads too, a tenth of it each round.
      for (std::size_t i = 0; i < crowd.size() / 10; ++i)
        crowd[drainTurn++ % crowd.size()]->Drain();
      // The slow reader takes what its link would have carried by now.
      while (slowOpen && static_cast<double>(slowBytes) < elapsed * kSlowBytesPerSecond) {
        // The added 1 keeps the request above zero, as a recv of zero bytes returns 0 and would
        // look like a close. After 0.5 s with 49,000 bytes taken, it asks for 1,001.
        const auto want = std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(elapsed * kSlowBytesPerSecond - static_cast<double>(slowBytes)) + 1);
        const ssize_t n = ::recv(slow.FFd, buffer, want, MSG_DONTWAIT);
        if (n > 0) {
          slowBytes += static_cast<std::uint64_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          // Nothing has arrived yet. The unused allowance remains, so a later round may read more
          // at once.
          break;
        } else {
          // A return of 0 or any other error counts as dropped, timed from the start of the
          // current phase.
          slowOpen = false;
          slowDroppedAt = elapsed;
        }
      }
      // Advances from the planned time; when that has already passed, sleep_until returns at once.
      round += 1ms;
      std::this_thread::sleep_until(round);
    }
    for (auto& user : ordinary)
      latencies.insert(latencies.end(), user->FLatencies.begin(), user->FLatencies.end());
  };

  std::vector<double> quiet, crowded;
  // The quiet phase sends no crowd lines, but the reference parameter still needs a variable.
  std::uint64_t quietSlow = 0, crowdSlow = 0, unused = 0, crowdSent = 0;
  // Read after the logins, so their cost stays out of both phases; each phase is charged the
  // difference between two readings.
  const double cpuBefore = run.ServerUsage().FCpuSeconds;
  runPhase(std::chrono::duration_cast<std::chrono::seconds>(kQuietTime), false, quiet, quietSlow, unused);
  const double cpuQuiet = run.ServerUsage().FCpuSeconds;
  runPhase(duration, true, crowded, crowdSlow, crowdSent);
  const double cpuCrowd = run.ServerUsage().FCpuSeconds;
  const double quietP99 = Percentile(quiet, 0.99), crowdP99 = Percentile(crowded, 0.99);
  std::printf("crowdchat quiet   seconds=%lld p50=%.2fms p99=%.2fms samples=%zu server_cpu_s=%.2f\n", static_cast<long long>(kQuietTime.count()),
              Percentile(quiet, 0.5) * 1e3, quietP99 * 1e3, quiet.size(), cpuQuiet - cpuBefore);
  std::printf("crowdchat crowd   seconds=%lld p50=%.2fms p99=%.2fms samples=%zu p99_ratio=%.2f crowd_lines_sent=%llu server_cpu_s=%.2f\n",
              static_cast<long long>(duration.count()), Percentile(crowded, 0.5) * 1e3, crowdP99 * 1e3, crowded.size(),
              quietP99 > 0 ? crowdP99 / quietP99 : 0.0, static_cast<unsigned long long>(crowdSent), cpuCrowd - cpuQuiet);
  // Only bytes from the crowd phase count: 1,000,000 in 10 s prints 100.0.
  if (slowOpen)
    std::printf("crowdchat slow    stayed_connected=yes received_kB/s=%.1f\n", static_cast<double>(crowdSlow) / 1e3 / static_cast<double>(duration.count()));
  else
    std::printf("crowdchat slow    stayed_connected=no dropped_at_s=%.1f\n", slowDroppedAt);
  if (const std::string end = run.ServerEnd(); !end.empty())
    std::printf("crowdchat server  %s\n", end.c_str());
  std::fflush(stdout);
}
