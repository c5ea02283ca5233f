#include "load/StormRun.h"

#include "load/LoadClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/// Every storm ends by this time, complete or not.
constexpr auto kStormLimit = 120s;

struct TStormResult {
  bool FComplete = false;
  double FSeconds = 0;
  std::uint64_t FBytes = 0;
  double FServerCpu = 0;
  std::size_t FListed = 0;
  std::size_t FDropped = 0;
  std::size_t FRetries = 0;
  /// From a user's first connect to its address check (the end of its login), seconds.
  double FLoginP50 = 0;
  double FLoginMax = 0;
};

/// Logins under way at once in a paced storm: the old listen backlog. Each waits from its
/// connect to the server's address check before the next starts.
constexpr std::size_t kPacedLogins = 5;

/// Starts the connects of n users at once (user i from 127.4.x.y, an address of its own),
/// as after a restart every client reconnects, or kPacedLogins at a time when paced; each
/// logs in as soon as it is connected. Ends when every user's latest status list counts n
/// users, when the server drops one (the count can then never be reached) or at the time
/// limit.
TStormResult Storm(TLobbyRun& run, std::size_t n, bool paced) {
  TStormResult result;
  std::vector<std::unique_ptr<TLoadClient>> users(n);
  std::vector<bool> connecting(n, false), loggedIn(n, false), listed(n, false);
  std::vector<std::chrono::steady_clock::time_point> firstConnect(n);
  std::vector<double> loginSeconds;
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  auto source = [](std::size_t i) { return LoopbackAddress(4, static_cast<unsigned>(i / 250), static_cast<unsigned>(i % 250 + 1)); };
  auto start = [&](std::size_t i) {
    const int fd = StartConnect(source(i), kLobbyPort);
    if (fd < 0)
      throw std::runtime_error("cannot start a connect: " + std::string(std::strerror(errno)));
    users[i] = std::make_unique<TLoadClient>(fd);
    users[i]->FName = std::to_string(10000 + i).insert(0, 1, 'S');
    connecting[i] = true;
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u64 = i;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  };
  const double cpuBefore = run.ServerUsage().FCpuSeconds;
  const auto begin = std::chrono::steady_clock::now();
  const auto deadline = begin + kStormLimit;
  std::size_t next = 0;
  const std::size_t window = paced ? kPacedLogins : n;
  epoll_event events[256];
  while (result.FListed < n && result.FDropped == 0 && std::chrono::steady_clock::now() < deadline) {
    for (; next < n && next < loginSeconds.size() + window; ++next) {
      firstConnect[next] = std::chrono::steady_clock::now();
      start(next);
    }
    const int count = ::epoll_wait(epoll, events, 256, 10);
    for (int e = 0; e < count; ++e) {
      const std::size_t i = events[e].data.u64;
      TLoadClient& user = *users[i];
      if (connecting[i]) {
        const int error = ConnectResult(user.FFd);
        if (error == EINPROGRESS)
          continue;
        connecting[i] = false;
        if (error != 0) {
          // Refused or reset before it was taken: a client in a storm tries again.
          ::epoll_ctl(epoll, EPOLL_CTL_DEL, user.FFd, nullptr);
          ++result.FRetries;
          start(i);
          continue;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, user.FFd, &event);
        try {
          user.SendText(user.FName + ",NewUser, ,WaitOK,0,</END>\r\n");
        } catch (const std::runtime_error&) {
          ++result.FDropped;
          ::epoll_ctl(epoll, EPOLL_CTL_DEL, user.FFd, nullptr);
        }
        continue;
      }
      if (!user.Drain()) {
        ++result.FDropped;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, user.FFd, nullptr);
      }
      if (!loggedIn[i] && user.FSawAddressCheck) {
        loggedIn[i] = true;
        loginSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - firstConnect[i]).count());
      }
      if (!listed[i] && user.FLastStatusCount == static_cast<long>(n)) {
        listed[i] = true;
        ++result.FListed;
      }
    }
  }
  result.FComplete = result.FListed == n;
  result.FSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  result.FServerCpu = run.ServerUsage().FCpuSeconds - cpuBefore;
  result.FLoginP50 = Percentile(loginSeconds, 0.5);
  result.FLoginMax = loginSeconds.empty() ? 0 : *std::max_element(loginSeconds.begin(), loginSeconds.end());
  for (auto& user : users)
    if (user)
      result.FBytes += user->FBytes;
  ::close(epoll);
  return result;
}

void PrintStorm(std::size_t n, int coalesceMs, bool paced, const TStormResult& result) {
  std::printf("storm    N=%-5zu StatusCoalesceMs=%-4d %s all_listed_s=%s%.2f server_sent_MiB=%.1f server_cpu_s=%.2f login_p50_s=%.2f login_max_s=%.2f listed=%zu/%zu dropped=%zu connect_retries=%zu\n",
              n, coalesceMs, paced ? "paced " : "at_once", result.FComplete ? "" : result.FDropped != 0 ? "ENDED_BY_DROP@" : "TIMEOUT>", result.FSeconds, static_cast<double>(result.FBytes) / (1 << 20),
              result.FServerCpu, result.FLoginP50, result.FLoginMax, result.FListed, n, result.FDropped, result.FRetries);
  std::fflush(stdout);
}

}  // namespace

void StormScenario(const std::string& binary, std::size_t users) {
  const std::vector<std::size_t> counts = users != 0 ? std::vector<std::size_t>{users} : std::vector<std::size_t>{500, 1000, 2000};
  for (std::size_t n : counts) {
    TStormResult results[2];
    const int coalesce[2] = {0, 500};
    bool paced = false;
    for (int k = 0; k < 2; ++k) {
      TLobbyRun run(binary, "StatusCoalesceMs=" + std::to_string(coalesce[k]) + "\r\n");
      results[k] = Storm(run, n, false);
      PrintStorm(n, coalesce[k], false, results[k]);
    }
    if (results[0].FDropped != 0) {
      // Without coalescing, all at once, the lists outgrow what the clients read and the
      // server closes the slowest at its send-queue bound: the bytes to compare come from
      // a storm paced to the old backlog, which the server survives.
      TLobbyRun run(binary, "StatusCoalesceMs=0\r\n");
      results[0] = Storm(run, n, true);
      PrintStorm(n, 0, true, results[0]);
      paced = true;
    }
    if (results[0].FComplete && results[1].FComplete)
      std::printf("storm    N=%-5zu ratio 500/0%s: time=%.2f bytes=%.3f server_cpu=%.2f\n", n, paced ? " (0 paced)" : "", results[1].FSeconds / results[0].FSeconds,
                  static_cast<double>(results[1].FBytes) / static_cast<double>(results[0].FBytes),
                  results[0].FServerCpu > 0 ? results[1].FServerCpu / results[0].FServerCpu : 0.0);
    else
      std::printf("storm    N=%-5zu ratio 500/0: n/a (a run did not complete)\n", n);
    std::fflush(stdout);
  }
}
