#include "app/ServiceNotifier.h"

#include "net/Timer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <systemd/sd-daemon.h>

namespace {

/// The user count goes out at most this often, however fast logins come.
constexpr std::chrono::seconds kStatusInterval{1};
/// A failing process waits at most this long for the manager to take its last status.
constexpr std::uint64_t kBarrierMicroseconds = 1'000'000;
bool NotifySocketNamed() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket != nullptr && *socket != '\0';
}

}  // namespace

std::string StatusLine(std::string_view text) {
  std::string line = "STATUS=";
  for (char c : text.substr(0, kMaxStatusBytes))
    line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return line;
}

void NotifyServiceFailed(std::string_view why) {
  if (!NotifySocketNamed())
    return;
  sd_notify(0, StatusLine(why).c_str());
  // A process that ends at once could leave before the manager reads its datagram, which
  // then no longer names the unit: wait until the manager has read it.
  sd_notify_barrier(0, kBarrierMicroseconds);
}

TServiceNotifier::TServiceNotifier(TEventLoop& loop, std::function<int()> usersOnline) : FUsersOnline(std::move(usersOnline)) {
  FEnabled = NotifySocketNamed();
  if (!FEnabled)
    return;
  FStatusTimer = std::make_unique<TTimer>(loop, kStatusInterval, [this] { ReportUsers(); });
  std::uint64_t watchdogUsec = 0;
  // Zero when the manager wants no pings, or wants them from another process.
  if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
    // Half the interval, so one late tick does not miss the deadline.
    const auto interval = std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(watchdogUsec / 2000));
    FWatchdogTimer = std::make_unique<TTimer>(loop, interval, [this] { Notify("WATCHDOG=1"); });
  }
}

TServiceNotifier::~TServiceNotifier() = default;

void TServiceNotifier::Ready() {
  if (!FEnabled)
    return;
  Notify("READY=1");
  ReportUsers();
  FStatusTimer->Start();
  // Pings say that the server serves: none before it does.
  if (FWatchdogTimer)
    FWatchdogTimer->Start();
}

void TServiceNotifier::Waiting(std::string_view why) {
  if (FEnabled)
    Notify(StatusLine(why));
}

void TServiceNotifier::Failed(std::string_view why) {
  if (!FEnabled)
    return;
  FStatusTimer->Stop();
  if (FWatchdogTimer)
    FWatchdogTimer->Stop();
  NotifyServiceFailed(why);
}

void TServiceNotifier::Stopping() {
  if (FEnabled)
    Notify("STOPPING=1");
}

void TServiceNotifier::ReportUsers() {
  const int users = FUsersOnline();
  if (users == FUsersReported)
    return;
  FUsersReported = users;
  Notify("STATUS=" + std::to_string(users) + " users online");
}

void TServiceNotifier::Notify(std::string_view state) {
  const int result = sd_notify(0, std::string(state).c_str());
  if (result >= 0 || FFailed)
    return;
  FFailed = true;
  if (OnError)
    OnError("cannot notify the service manager: " + std::string(std::strerror(-result)));
}
