#include "load/HostileRun.h"

#include "load/HostileCrowd.h"
#include "load/LoadClient.h"
#include "load/UsageSampler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kOrdinaryUsers = 100;
/// Chat lines a second from all ordinary users together, each taking its turn.
constexpr double kChatRate = 200;
constexpr auto kQuietTime = 5s;
constexpr auto kAttackTime = 12s;
/// A line that has not arrived this long after the last was sent counts as lost.
constexpr auto kDeliveryGrace = 5s;
/// At most this long for the server to let go of what the attackers held.
constexpr auto kSettleTime = 3s;
/// The greedy attacker's cap, within the tool's own descriptor limit.
constexpr std::size_t kGreedyCap = 8000;

struct TPhase {
  std::vector<double> FLatencies;
  std::vector<double> FArrivalLatencies;
  std::uint64_t FSent = 0;
  std::uint64_t FLinesLost = 0;
  std::size_t FUsersLost = 0;
  /// Seconds into the phase of the first and the last loss of a user.
  double FFirstLoss = 0, FLastLoss = 0;
  double FLongestRound = 0;
  double FServerCpu = 0;
  /// Bytes a second each user still there received over the phase: mean and largest.
  double FUserBytesMean = 0, FUserBytesMax = 0;
  TServerSample FBefore, FPeak, FAfter;
};

/// The ordinary users, each from an address of its own (127.3.0.x), so a cap per
/// address never counts them together. A user the server drops is counted and left
/// alone: nothing reconnects.
class TOrdinaryUsers {
public:
  explicit TOrdinaryUsers(TLobbyRun& run);
  ~TOrdinaryUsers() { ::close(FEpoll); }
  TOrdinaryUsers(const TOrdinaryUsers&) = delete;
  TOrdinaryUsers& operator=(const TOrdinaryUsers&) = delete;

  /// Chats for the given time, runs sendingDone, then reads until every line sent has
  /// reached every user still there, or the grace time is up.
  void Chat(TPhase& phase, std::chrono::milliseconds duration, const std::function<void()>& sendingDone);
  /// Reads what has arrived, waiting at most timeout for the first of it.
  void Read(int timeoutMs);
  std::size_t Left() const { return static_cast<std::size_t>(std::count(FLost.begin(), FLost.end(), false)); }

private:
  void Lose(std::size_t user);
  bool AllDelivered(const std::vector<std::uint32_t>& sentBy) const;
  TLobbyRun& FRun;
  std::vector<std::unique_ptr<TLoadClient>> FUsers;
  std::vector<bool> FLost;
  int FEpoll = -1;
  std::chrono::steady_clock::time_point FPhaseStart = std::chrono::steady_clock::now();
  std::vector<double> FLossTimes;
};

TOrdinaryUsers::TOrdinaryUsers(TLobbyRun& run) : FRun(run), FLost(kOrdinaryUsers, false), FEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
  for (std::size_t i = 0; i < kOrdinaryUsers; ++i) {
    auto user = std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(LoopbackAddress(3, 0, static_cast<unsigned>(i + 1)), kLobbyPort));
    user->FName = std::to_string(TLoadClient::kFirstUserNumber + i).insert(0, 1, 'U');
    user->FParseChat = true;
    user->FStampArrivals = true;
    user->SendText(user->FName + ",NewUser, ,WaitOK,0,</END>\r\n");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, user->FFd, &event);
    FUsers.push_back(std::move(user));
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::all_of(FUsers.begin(), FUsers.end(), [](auto& user) { return user->FSawAddressCheck; })) {
    if (std::chrono::steady_clock::now() > deadline || Left() < kOrdinaryUsers)
      throw std::runtime_error("the ordinary users could not all log in");
    Read(10);
  }
}

void TOrdinaryUsers::Read(int timeoutMs) {
  epoll_event events[128];
  int count = ::epoll_wait(FEpoll, events, 128, timeoutMs);
  for (; count > 0; count = count == 128 ? ::epoll_wait(FEpoll, events, 128, 0) : 0)
    for (int i = 0; i < count; ++i)
      if (!FLost[events[i].data.u64] && !FUsers[events[i].data.u64]->Drain())
        Lose(events[i].data.u64);
}

void TOrdinaryUsers::Lose(std::size_t user) {
  FLost[user] = true;
  FLossTimes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - FPhaseStart).count());
  ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, FUsers[user]->FFd, nullptr);
  ::close(FUsers[user]->FFd);
  FUsers[user]->FFd = -1;
}

bool TOrdinaryUsers::AllDelivered(const std::vector<std::uint32_t>& sentBy) const {
  for (std::size_t r = 0; r < FUsers.size(); ++r)
    for (std::size_t s = 0; s < FUsers.size(); ++s)
      if (!FLost[r] && !FLost[s] && FUsers[r]->FChatFrom[s] < sentBy[s])
        return false;
  return true;
}

void TOrdinaryUsers::Chat(TPhase& phase, std::chrono::milliseconds duration, const std::function<void()>& sendingDone) {
  const std::size_t leftBefore = Left();
  std::vector<std::uint32_t> sentBy(FUsers.size(), 0);
  for (auto& user : FUsers) {
    user->FLatencies.clear();
    user->FArrivalLatencies.clear();
    user->FChatFrom.assign(FUsers.size(), 0);
  }
  std::vector<std::uint64_t> bytesBefore;
  for (auto& user : FUsers)
    bytesBefore.push_back(user->FBytes);
  const double cpuBefore = FRun.ServerUsage().FCpuSeconds;
  const auto start = std::chrono::steady_clock::now();
  FPhaseStart = start;
  FLossTimes.clear();
  auto nextRound = start, lastRound = start;
  std::size_t turn = 0;
  // The phase lasts its whole time even when no user is left: the attack goes on.
  while (std::chrono::steady_clock::now() < start + duration) {
    const auto now = std::chrono::steady_clock::now();
    phase.FLongestRound = std::max(phase.FLongestRound, std::chrono::duration<double>(now - lastRound).count());
    lastRound = now;
    const double due = std::chrono::duration<double>(now - start).count() * kChatRate;
    while (static_cast<double>(phase.FSent) < due && Left() > 0) {
      const std::size_t s = turn++ % FUsers.size();
      if (FLost[s])
        continue;
      TLoadClient& sender = *FUsers[s];
      try {
        sender.SendText(sender.FName + ",Chat,\"t" + std::to_string(NowNanos()) + " an ordinary line\",</END>\r\n");
        ++sentBy[s];
        ++phase.FSent;
      } catch (const std::runtime_error&) {
        Lose(s);
      }
    }
    Read(0);
    nextRound += 1ms;
    std::this_thread::sleep_until(nextRound);
  }
  if (sendingDone)
    sendingDone();
  const auto graceEnd = std::chrono::steady_clock::now() + kDeliveryGrace;
  while (!AllDelivered(sentBy) && std::chrono::steady_clock::now() < graceEnd)
    Read(10);
  phase.FServerCpu = FRun.ServerUsage().FCpuSeconds - cpuBefore;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t kept = 0;
  for (std::size_t r = 0; r < FUsers.size(); ++r) {
    if (FLost[r])
      continue;
    const double rate = static_cast<double>(FUsers[r]->FBytes - bytesBefore[r]) / seconds;
    phase.FUserBytesMean += rate;
    phase.FUserBytesMax = std::max(phase.FUserBytesMax, rate);
    ++kept;
  }
  if (kept > 0)
    phase.FUserBytesMean /= static_cast<double>(kept);
  for (std::size_t r = 0; r < FUsers.size(); ++r) {
    phase.FLatencies.insert(phase.FLatencies.end(), FUsers[r]->FLatencies.begin(), FUsers[r]->FLatencies.end());
    phase.FArrivalLatencies.insert(phase.FArrivalLatencies.end(), FUsers[r]->FArrivalLatencies.begin(), FUsers[r]->FArrivalLatencies.end());
    for (std::size_t s = 0; s < FUsers.size(); ++s)
      if (!FLost[r] && !FLost[s] && FUsers[r]->FChatFrom[s] < sentBy[s])
        phase.FLinesLost += sentBy[s] - FUsers[r]->FChatFrom[s];
  }
  phase.FUsersLost = leftBefore - Left();
  if (!FLossTimes.empty()) {
    phase.FFirstLoss = *std::min_element(FLossTimes.begin(), FLossTimes.end());
    phase.FLastLoss = *std::max_element(FLossTimes.begin(), FLossTimes.end());
  }
}

double MiB(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

/// How long a newcomer from a fresh address takes to log in once the attack is over:
/// a server that has stopped taking users shows here. Negative when it did not get in.
double NewcomerLoginSeconds() {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 5s;
  const int fd = StartConnect(LoopbackAddress(5, 0, 1), kLobbyPort);
  if (fd < 0)
    return -1;
  TLoadClient newcomer(fd);
  // A failed connect reports its error once: reading it clears it.
  int error = ConnectResult(fd);
  for (; error == EINPROGRESS && std::chrono::steady_clock::now() < deadline; error = ConnectResult(fd))
    std::this_thread::sleep_for(1ms);
  if (error != 0)
    return -1;
  newcomer.FName = "Newcomer";
  try {
    newcomer.SendText("Newcomer,NewUser, ,WaitOK,0,</END>\r\n");
  } catch (const std::runtime_error&) {
    return -1;
  }
  while (!newcomer.FSawAddressCheck && std::chrono::steady_clock::now() < deadline) {
    if (!newcomer.Drain())
      return -1;
    std::this_thread::sleep_for(1ms);
  }
  return newcomer.FSawAddressCheck ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
}

void PrintPhase(const char* name, const TPhase& phase, const std::string& tail) {
  char losses[64] = "";
  if (phase.FUsersLost > 0)
    std::snprintf(losses, sizeof losses, " users_lost_at_s=%.1f-%.1f", phase.FFirstLoss, phase.FLastLoss);
  std::printf("hostile  %-9s p50=%.2fms p99=%.2fms arrival_p50=%.2fms arrival_p99=%.2fms samples=%zu lines_sent=%llu lines_lost=%llu users_lost=%zu%s server_cpu_s=%.2f "
              "user_kB/s(mean/max)=%.1f/%.1f rss_MiB(before/peak/after)=%.1f/%.1f/%.1f fds(before/peak/after)=%zu/%zu/%zu tool_longest_round=%.1fms%s\n",
              name, Percentile(phase.FLatencies, 0.5) * 1e3, Percentile(phase.FLatencies, 0.99) * 1e3,
              Percentile(phase.FArrivalLatencies, 0.5) * 1e3, Percentile(phase.FArrivalLatencies, 0.99) * 1e3, phase.FLatencies.size(),
              static_cast<unsigned long long>(phase.FSent), static_cast<unsigned long long>(phase.FLinesLost), phase.FUsersLost, losses,
              phase.FServerCpu, phase.FUserBytesMean / 1e3, phase.FUserBytesMax / 1e3, MiB(phase.FBefore.FRssBytes), MiB(phase.FPeak.FRssBytes), MiB(phase.FAfter.FRssBytes),
              phase.FBefore.FDescriptors, phase.FPeak.FDescriptors, phase.FAfter.FDescriptors, phase.FLongestRound * 1e3, tail.c_str());
  std::fflush(stdout);
}

}  // namespace

void HostileScenario(const std::string& binary, const std::string& kinds) {
  const std::vector<TAttack> only = THostileCrowd::ParseKinds(kinds);
  TLobbyRun run(binary);
  TOrdinaryUsers users(run);
  TUsageSampler sampler(run);
  // Room for everything else the tool holds, beside the greedy attacker's connections.
  const std::uint64_t toolLimit = DescriptorLimit();
  const std::size_t greedyCap = static_cast<std::size_t>(std::min<std::uint64_t>(kGreedyCap, toolLimit > 4000 ? toolLimit - 4000 : 0));
  THostileCrowd crowd(greedyCap, only);
  std::printf("hostile  setup     server_pid=%d users=%zu from=127.3.0.1-%zu chat_rate=%.0f/s attackers=%zu tool_fd_limit=%llu server_fd_limit=%llu greedy_cap=%zu\n",
              run.Pid(), kOrdinaryUsers, kOrdinaryUsers, kChatRate, crowd.Clients(), static_cast<unsigned long long>(toolLimit),
              static_cast<unsigned long long>(run.ServerDescriptorLimit()), greedyCap);
  std::fflush(stdout);

  TPhase quiet;
  quiet.FBefore = sampler.Now();
  sampler.TakePeak();
  users.Chat(quiet, kQuietTime, nullptr);
  quiet.FPeak = sampler.TakePeak();
  quiet.FAfter = sampler.Now();
  PrintPhase("quiet", quiet, "");

  TPhase attacked;
  attacked.FBefore = sampler.Now();
  sampler.TakePeak();
  crowd.Start();
  users.Chat(attacked, kAttackTime, [&] { crowd.Stop(); });
  // The server lets go of the attackers' connections as it sees them close: wait until
  // its count of descriptors holds still for half a second.
  const auto settleEnd = std::chrono::steady_clock::now() + kSettleTime;
  auto stillSince = std::chrono::steady_clock::now();
  for (std::size_t last = run.ServerDescriptors(); std::chrono::steady_clock::now() < settleEnd && run.ServerEnd().empty();) {
    users.Read(50);
    const std::size_t now = run.ServerDescriptors();
    if (now != last)
      stillSince = std::chrono::steady_clock::now();
    else if (std::chrono::steady_clock::now() - stillSince >= 500ms)
      break;
    last = now;
  }
  attacked.FPeak = sampler.TakePeak();
  attacked.FAfter = sampler.Now();
  const double newcomer = NewcomerLoginSeconds();
  const auto p99Ratio = [&](std::vector<double> TPhase::*latencies) {
    const double quietP99 = Percentile(quiet.*latencies, 0.99);
    return quietP99 > 0 ? Percentile(attacked.*latencies, 0.99) / quietP99 : 0.0;
  };
  char login[48] = " newcomer_login_after=FAILED(5s)";
  if (newcomer >= 0)
    std::snprintf(login, sizeof login, " newcomer_login_after=%.1fms", newcomer * 1e3);
  char tail[128];
  std::snprintf(tail, sizeof tail, "%s p99_ratio=%.2f arrival_p99_ratio=%.2f", login, p99Ratio(&TPhase::FLatencies),
                p99Ratio(&TPhase::FArrivalLatencies));
  PrintPhase("attacked", attacked, tail);
  if (const std::string end = run.ServerEnd(); !end.empty())
    std::printf("hostile  server    %s\n", end.c_str());

  for (std::size_t k = 0; k < kAttackKinds; ++k) {
    const auto kind = static_cast<TAttack>(k);
    const TAttackFigures& figures = crowd.Figures(kind);
    std::printf("hostile  attack    kind=%-16s clients=%-4zu addresses=%-3zu connects=%-5llu not_accepted=%-5llu closed_by_server=%-5llu "
                "open_at_end=%-5llu sent_MiB=%.1f\n",
                THostileCrowd::Name(kind), figures.FClients, figures.FAddresses, static_cast<unsigned long long>(figures.FConnects),
                static_cast<unsigned long long>(figures.FNotAccepted), static_cast<unsigned long long>(figures.FClosed),
                static_cast<unsigned long long>(figures.FHeld), MiB(figures.FBytesSent));
  }
  std::printf("hostile  relay     freed_names_taken=%zu/%zu relay_hijacks=%zu hijacked_bytes=%llu\n", crowd.NamesReused(),
              crowd.Figures(TAttack::NameReuse).FClients / 3, crowd.Hijacks(), static_cast<unsigned long long>(crowd.HijackedBytes()));
  std::fflush(stdout);
}
