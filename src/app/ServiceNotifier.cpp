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

}  // namespace

TServiceNotifier::TServiceNotifier(TEventLoop& loop, std::function<int()> usersOnline) : FUsersOnline(std::move(usersOnline)) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  FEnabled = socket != nullptr && *socket != '\0';
  if (!FEnabled)
    return;
  FStatusTimer = std::make_unique<TTimer>(loop, kStatusInterval, [this] { ReportUsers(); });
  FStatusTimer->Start();
  std::uint64_t watchdogUsec = 0;
  // Zero when the manager wants no pings, or wants them from another process.
  if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
    // Half the interval, so one late tick does not miss the deadline.
    const auto interval = std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(watchdogUsec / 2000));
    FWatchdogTimer = std::make_unique<TTimer>(loop, interval, [this] { Notify("WATCHDOG=1"); });
    FWatchdogTimer->Start();
  }
}

TServiceNotifier::~TServiceNotifier() = default;

void TServiceNotifier::Ready() {
  if (FEnabled)
    Notify("READY=1");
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
