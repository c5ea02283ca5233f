#include "load/AmplifyRun.h"

#include "load/HostileCrowd.h"
#include "load/LoadClient.h"
#include "load/LoginChurn.h"
#include "load/MetricsScrape.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

/// Users from 127.20.x.y, 250 to a block below the slow readers' 127.20.9.y.
constexpr std::size_t kMostUsers = 2000;
/// What the slow user reads a second, and the most it takes at once; in the logins phase
/// it reads less, a player on a 64 kB/s link.
constexpr double kSlowReadRate = 100e3;
constexpr double kSlowLinkRate = 64e3;
constexpr double kSlowReadBurst = 16 * 1024;
/// The logins phase: this many addresses (127.22.x.y) log a user in, stay, leave and
/// come back, each well within the login and connect rates.
constexpr std::size_t kChurningLogins = 1000;
constexpr auto kLoginStay = 2000ms;
constexpr auto kLoginAway = 1000ms;
constexpr auto kQuietTime = 5s;
constexpr auto kLongestPhase = 600s;
/// Between phases, so that what one attack left queued is not counted in the next.
constexpr auto kSettleTime = 2s;
/// Sixteen logins from one address wait for its login rate: a few seconds.
constexpr auto kFlippersLoginLimit = 30s;
constexpr auto kLoginLimit = 60s;
constexpr std::uint32_t kChurnAddress = LoopbackAddress(21, 0, 1);
constexpr std::uint32_t kFlipAddress = LoopbackAddress(21, 0, 2);
constexpr const char* kQueueBound = "output_queue_bound";
constexpr std::string_view kLobbyCloses = "lobbyd_connection_closes_total{listener=\"lobby\",";
constexpr std::string_view kRefusals = "lobbyd_connection_refusals_total{";
/// A busy server may answer its metrics late; a look that takes longer counts as none.
constexpr auto kScrapeLimit = 5s;

/// User i comes from 127.20.x.y, an address of its own; the slow readers from 127.20.9.y.
std::uint32_t UserAddress(std::size_t i) { return LoopbackAddress(20, static_cast<unsigned>(i / 250), static_cast<unsigned>(i % 250 + 1)); }

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

struct TFigures {
  double FSeconds = 0;
  /// Bytes a second each user still there received: mean and largest; and of them,
  /// those of whole status lists.
  double FMean = 0, FMax = 0;
  double FListMean = 0, FListMax = 0;
  double FCpuPercent = 0;
  std::size_t FUsersLost = 0;
  /// Seconds into the phase when the slow reader was seen dropped; negative if kept.
  double FSlowDroppedAt = -1;
  std::string FCloses, FRefusals;
};

/// The users who only read: those that read everything (an epoll set of their own) and
/// one that reads slowly. A user the server drops is counted and left alone.
class TAudience {
public:
  TAudience(TLobbyRun& run, std::size_t users);
  ~TAudience() { ::close(FEpoll); }
  TAudience(const TAudience&) = delete;
  TAudience& operator=(const TAudience&) = delete;

  /// Logs in a new slow reader, which reads this many bytes a second; the last one, if
  /// any, leaves first.
  void NewSlowReader(unsigned number, double rate = kSlowReadRate);
  /// Reads what has arrived for the users (waiting at most timeoutMs for the first of
  /// it), and as much for the slow reader as its bucket allows.
  void Read(int timeoutMs);
  void ReadFor(std::chrono::milliseconds time);
  std::size_t Lost() const { return static_cast<std::size_t>(std::count(FLost.begin(), FLost.end(), true)); }
  /// Users the server dropped between the two times.
  std::size_t LostBetween(TClock::time_point start, TClock::time_point end) const {
    return static_cast<std::size_t>(std::count_if(FLossTimes.begin(), FLossTimes.end(), [&](auto at) { return at >= start && at <= end; }));
  }
  bool IsLost(std::size_t user) const { return FLost[user]; }
  std::size_t Users() const { return FUsers.size(); }
  std::uint64_t Bytes(std::size_t user) const { return FUsers[user]->FBytes; }
  std::uint64_t ListBytes(std::size_t user) const { return FUsers[user]->FListBytes; }
  /// Whether the slow reader has seen its connection end, and if so when (into at).
  bool SlowReaderEnded(TClock::time_point& at) const;

private:
  void Lose(std::size_t user);
  void ReadSlowly();
  std::vector<std::unique_ptr<TLoadClient>> FUsers;
  std::vector<bool> FLost;
  std::vector<TClock::time_point> FLossTimes;
  int FEpoll = -1;
  std::unique_ptr<TLoadClient> FSlow;
  double FTokens = 0, FSlowRate = kSlowReadRate;
  TClock::time_point FSlowLast, FSlowEnd;
  bool FSlowEnded = false;
};

TAudience::TAudience(TLobbyRun& run, std::size_t users) : FLost(users, false), FEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
  for (std::size_t i = 0; i < users; ++i) {
    auto user = std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(UserAddress(i), kLobbyPort));
    user->FName = std::to_string(TLoadClient::kFirstUserNumber + i).insert(0, 1, 'U');
    user->SendText(user->FName + ",NewUser, ,WaitOK,0,</END>\r\n");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, user->FFd, &event);
    FUsers.push_back(std::move(user));
    Read(0);
  }
  const auto deadline = TClock::now() + kLoginLimit;
  while (!std::all_of(FUsers.begin(), FUsers.end(), [](auto& user) { return user->FSawAddressCheck; })) {
    if (TClock::now() > deadline || Lost() > 0 || !run.ServerEnd().empty())
      throw std::runtime_error("the users could not all log in");
    Read(10);
  }
}

void TAudience::NewSlowReader(unsigned number, double rate) {
  FSlow.reset();
  FSlowRate = rate;
  FSlowEnded = false;
  FSlow = std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(LoopbackAddress(20, 9, number + 1), kLobbyPort));
  FSlow->FName = "Slow" + std::to_string(number);
  FSlow->SendText(FSlow->FName + ",NewUser, ,WaitOK,0,</END>\r\n");
  const auto deadline = TClock::now() + 10s;
  // Its login is read in full; from then on it reads slowly.
  while (!FSlow->FSawAddressCheck) {
    if (TClock::now() > deadline || !FSlow->Drain())
      throw std::runtime_error("the slow reader could not log in");
    Read(1);
  }
  FTokens = 0;
  FSlowLast = TClock::now();
}

bool TAudience::SlowReaderEnded(TClock::time_point& at) const {
  at = FSlowEnd;
  return FSlowEnded;
}

void TAudience::Read(int timeoutMs) {
  epoll_event events[128];
  int count = ::epoll_wait(FEpoll, events, 128, timeoutMs);
  // A few batches at most: under a flood every user is ready again at once, and the
  // span must still end on time.
  for (int batch = 1; count > 0; count = count == 128 && batch++ < 4 ? ::epoll_wait(FEpoll, events, 128, 0) : 0)
    for (int i = 0; i < count; ++i)
      if (!FLost[events[i].data.u64] && !FUsers[events[i].data.u64]->Drain())
        Lose(events[i].data.u64);
  ReadSlowly();
}

void TAudience::ReadSlowly() {
  if (!FSlow || FSlowEnded || !FSlow->FSawAddressCheck)
    return;
  const auto now = TClock::now();
  FTokens = std::min(kSlowReadBurst, FTokens + std::chrono::duration<double>(now - FSlowLast).count() * FSlowRate);
  FSlowLast = now;
  static char buffer[16 * 1024];
  while (FTokens >= 1) {
    const ssize_t n = ::recv(FSlow->FFd, buffer, std::min(sizeof buffer, static_cast<std::size_t>(FTokens)), 0);
    if (n > 0) {
      FTokens -= static_cast<double>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    FSlowEnded = true;
    FSlowEnd = now;
    return;
  }
}

void TAudience::ReadFor(std::chrono::milliseconds time) {
  for (const auto end = TClock::now() + time; TClock::now() < end;)
    Read(5);
}

void TAudience::Lose(std::size_t user) {
  FLost[user] = true;
  FLossTimes.push_back(TClock::now());
  ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, FUsers[user]->FFd, nullptr);
  ::close(FUsers[user]->FFd);
  FUsers[user]->FFd = -1;
}

double QueueBoundCloses(const std::string& page) {
  const auto closes = SamplesByCause(page, kLobbyCloses);
  return closes.count(kQueueBound) ? closes.at(kQueueBound) : 0;
}

/// The server's count of closes at its send-queue bound, looked at every second in a
/// thread of its own, so that a slow answer never holds up the readers.
class TQueueBoundWatch {
public:
  explicit TQueueBoundWatch(TClock::time_point start) : FStart(start), FThread([this] { Run(); }) {}
  ~TQueueBoundWatch() { Stop(); }
  TQueueBoundWatch(const TQueueBoundWatch&) = delete;
  TQueueBoundWatch& operator=(const TQueueBoundWatch&) = delete;
  /// Ends the looks; returns each as the time it was taken and the count then.
  std::vector<std::pair<TClock::time_point, double>> Stop() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
    return FLooks;
  }

private:
  void Run() {
    for (auto next = FStart + 1s; !FStop; next += 1s) {
      while (!FStop && TClock::now() < next)
        std::this_thread::sleep_for(20ms);
      if (const std::string page = ScrapeMetrics(kScrapeLimit); !FStop && !page.empty())
        FLooks.emplace_back(TClock::now(), QueueBoundCloses(page));
    }
  }
  const TClock::time_point FStart;
  std::atomic<bool> FStop{false};
  /// Written by the thread alone until it has been joined.
  std::vector<std::pair<TClock::time_point, double>> FLooks;
  std::thread FThread;
};

/// Runs spanStart, reads for the given time, runs spanEnd and takes the figures of that
/// span. The count of closes at the server's send-queue bound tells when the slow
/// reader was dropped: its own connection shows the end only after it has read what came
/// before.
TFigures Measure(TLobbyRun& run, TAudience& audience, std::chrono::milliseconds duration, const std::function<void()>& spanStart,
                 const std::function<void()>& spanEnd) {
  TFigures figures;
  const std::string pageBefore = ScrapeMetrics(kScrapeLimit);
  const auto closesBefore = SamplesByCause(pageBefore, kLobbyCloses), refusalsBefore = SamplesByCause(pageBefore, kRefusals);
  std::vector<std::uint64_t> bytesBefore, listBytesBefore;
  for (std::size_t i = 0; i < audience.Users(); ++i) {
    bytesBefore.push_back(audience.Bytes(i));
    listBytesBefore.push_back(audience.ListBytes(i));
  }
  const std::size_t lostBefore = audience.Lost();
  const double cpuBefore = run.ServerUsage().FCpuSeconds;
  if (spanStart)
    spanStart();
  const auto start = TClock::now();
  TQueueBoundWatch watch(start);
  while (TClock::now() < start + duration)
    audience.Read(5);
  // The span ends where the reading ends, however long the attack takes to stop.
  figures.FSeconds = Since(start);
  figures.FCpuPercent = (run.ServerUsage().FCpuSeconds - cpuBefore) / figures.FSeconds * 100;
  if (spanEnd)
    spanEnd();
  for (const auto& [at, count] : watch.Stop()) {
    // The users who read everything and were closed at the bound count there too.
    if (count - QueueBoundCloses(pageBefore) > static_cast<double>(audience.LostBetween(start, at))) {
      figures.FSlowDroppedAt = std::chrono::duration<double>(at - start).count();
      break;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < audience.Users(); ++i) {
    if (audience.IsLost(i))
      continue;
    const double rate = static_cast<double>(audience.Bytes(i) - bytesBefore[i]) / figures.FSeconds;
    const double lists = static_cast<double>(audience.ListBytes(i) - listBytesBefore[i]) / figures.FSeconds;
    figures.FMean += rate;
    figures.FMax = std::max(figures.FMax, rate);
    figures.FListMean += lists;
    figures.FListMax = std::max(figures.FListMax, lists);
    ++kept;
  }
  if (kept > 0) {
    figures.FMean /= static_cast<double>(kept);
    figures.FListMean /= static_cast<double>(kept);
  }
  figures.FUsersLost = audience.Lost() - lostBefore;
  if (TClock::time_point end; audience.SlowReaderEnded(end)) {
    const double at = std::chrono::duration<double>(end - start).count();
    figures.FSlowDroppedAt = figures.FSlowDroppedAt < 0 ? at : std::min(figures.FSlowDroppedAt, at);
  }
  const std::string pageAfter = ScrapeMetrics(kScrapeLimit);
  if (pageBefore.empty() || pageAfter.empty()) {
    figures.FCloses = figures.FRefusals = "n/a";
  } else {
    figures.FCloses = CauseDeltas(closesBefore, SamplesByCause(pageAfter, kLobbyCloses));
    figures.FRefusals = CauseDeltas(refusalsBefore, SamplesByCause(pageAfter, kRefusals));
  }
  return figures;
}

void PrintRow(const char* phase, const std::string& attack, const TFigures& figures) {
  char slow[48] = "kept";
  if (figures.FSlowDroppedAt >= 0)
    std::snprintf(slow, sizeof slow, "DROPPED@%.0fs", figures.FSlowDroppedAt);
  std::printf("amplify  %-6s %s s=%.1f user_kB/s(mean/max)=%.1f/%.1f lists_kB/s(mean/max)=%.1f/%.1f server_cpu=%.0f%% users_lost=%zu "
              "slow_reader=%s lobby_closes=%s refusals=%s\n",
              phase, attack.c_str(), figures.FSeconds, figures.FMean / 1e3, figures.FMax / 1e3, figures.FListMean / 1e3, figures.FListMax / 1e3,
              figures.FCpuPercent, figures.FUsersLost, slow, figures.FCloses.c_str(), figures.FRefusals.c_str());
  std::fflush(stdout);
}

void CheckServer(const TLobbyRun& run) {
  if (const std::string end = run.ServerEnd(); !end.empty())
    throw std::runtime_error("the server " + end);
}

}  // namespace

void AmplifyScenario(const std::string& binary, std::chrono::seconds phase, std::size_t users) {
  if (phase < 1s || phase > kLongestPhase)
    throw std::runtime_error("a phase lasts 1 to " + std::to_string(kLongestPhase.count()) + " seconds");
  if (users < 1 || users > kMostUsers)
    throw std::runtime_error("1 to " + std::to_string(kMostUsers) + " users");
  TLobbyRun run(binary);
  TAudience audience(run, users);
  std::printf("amplify  setup  server_pid=%d users=%zu from=127.20.x.y slow_reader=%.0fkB/s (logins: %.0fkB/s) phase_s=%lld metrics=%s\n",
              run.Pid(), users, kSlowReadRate / 1e3, kSlowLinkRate / 1e3, static_cast<long long>(phase.count()),
              ScrapeMetrics(kScrapeLimit).empty() ? "none" : "yes");
  std::fflush(stdout);

  audience.NewSlowReader(0);
  PrintRow("quiet", "-", Measure(run, audience, kQuietTime, nullptr, nullptr));
  CheckServer(run);

  audience.NewSlowReader(1);
  {
    THostileCrowd crowd(0, {TAttack::ConnectChurn});
    crowd.PlaceAt(TAttack::ConnectChurn, kChurnAddress);
    const TFigures figures = Measure(run, audience, phase, [&] { crowd.Start(); }, [&] { crowd.Stop(); });
    const TAttackFigures& churn = crowd.Figures(TAttack::ConnectChurn);
    char attack[128];
    std::snprintf(attack, sizeof attack, "from=%s window=%zu connects/s=%.0f connect_failures=%llu", AddressText(kChurnAddress).c_str(),
                  kChurnWindow, static_cast<double>(churn.FConnects) / figures.FSeconds, static_cast<unsigned long long>(churn.FNotAccepted));
    PrintRow("churn", attack, figures);
  }
  CheckServer(run);
  audience.ReadFor(kSettleTime);

  audience.NewSlowReader(2);
  {
    THostileCrowd crowd(0, {TAttack::StatusFlip});
    crowd.PlaceAt(TAttack::StatusFlip, kFlipAddress);
    const std::size_t flippers = crowd.Figures(TAttack::StatusFlip).FClients;
    crowd.Start();
    // The span measured starts once every flipper is in and flipping.
    const auto deadline = TClock::now() + kFlippersLoginLimit;
    while (crowd.Flippers() < flippers && TClock::now() < deadline)
      audience.Read(5);
    const std::size_t flipping = crowd.Flippers();
    std::uint64_t flipsBefore = 0;
    const TFigures figures = Measure(run, audience, phase, [&] { flipsBefore = crowd.Flips(); }, [&] { crowd.Stop(); });
    const std::uint64_t flips = crowd.Flips() - flipsBefore;
    char attack[128];
    std::snprintf(attack, sizeof attack, "from=%s flippers=%zu/%zu flips/s=%.0f", AddressText(kFlipAddress).c_str(), flipping, flippers,
                  static_cast<double>(flips) / figures.FSeconds);
    PrintRow("flip", attack, figures);
  }
  CheckServer(run);
  audience.ReadFor(kSettleTime);

  audience.NewSlowReader(3, kSlowLinkRate);
  {
    TLoginChurn churn(kChurningLogins, kLoginStay, kLoginAway);
    std::uint64_t loginsBefore = 0, departuresBefore = 0;
    churn.Start();
    // The span measured starts once the churn has gone round once.
    audience.ReadFor(kLoginStay + kLoginAway);
    const TFigures figures = Measure(
        run, audience, phase, [&] {
          loginsBefore = churn.Logins();
          departuresBefore = churn.Departures();
        }, [&] { churn.Stop(); });
    char attack[128];
    std::snprintf(attack, sizeof attack, "from=127.22.x.y addresses=%zu logins/s=%.0f departures/s=%.0f", kChurningLogins,
                  static_cast<double>(churn.Logins() - loginsBefore) / figures.FSeconds,
                  static_cast<double>(churn.Departures() - departuresBefore) / figures.FSeconds);
    PrintRow("logins", attack, figures);
  }
  CheckServer(run);
}
