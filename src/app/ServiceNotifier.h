#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TEventLoop;
class TTimer;

/// What the service manager hears from the server when it runs as a notify service: that
/// it is ready, how many users are online, that its loop is alive, that it is stopping,
/// or why it could not start. Without NOTIFY_SOCKET in the environment it does nothing
/// and runs no timer.
class TServiceNotifier {
public:
  /// usersOnline is read once a second once ready; the count goes out when it has changed.
  TServiceNotifier(TEventLoop& loop, std::function<int()> usersOnline);
  ~TServiceNotifier();
  TServiceNotifier(const TServiceNotifier&) = delete;
  TServiceNotifier& operator=(const TServiceNotifier&) = delete;

  bool Enabled() const { return FEnabled; }
  /// Both listeners are open: READY=1, then the user count and the watchdog's pings.
  void Ready();
  /// Start-up waits for the operator (the first-start dialog): STATUS=why. Neither
  /// READY=1 nor a ping goes out before Ready: the manager's start time-out still runs.
  void Waiting(std::string_view why);
  /// Start-up failed and the process ends: STATUS=why, no more pings. Returns once the
  /// manager has taken it (at most a second).
  void Failed(std::string_view why);
  /// Shutdown has begun.
  void Stopping();
  /// Where a failed notification is reported (once: the next ones would say the same).
  std::function<void(const std::string& text)> OnError;

private:
  void Notify(std::string_view state);
  void ReportUsers();

  bool FEnabled = false;
  bool FFailed = false;
  std::function<int()> FUsersOnline;
  int FUsersReported = -1;
  std::unique_ptr<TTimer> FStatusTimer;
  /// Runs on the event loop itself: a loop that is stuck stops its pings.
  std::unique_ptr<TTimer> FWatchdogTimer;
};

/// STATUS= is one line for `systemctl status`: a longer text is cut to this.
inline constexpr std::size_t kMaxStatusBytes = 400;

/// "STATUS=" and the text on one line: line ends become blanks, and it is cut to kMaxStatusBytes.
std::string StatusLine(std::string_view text);

/// For a process that ends before it has an event loop: STATUS=why, when NOTIFY_SOCKET
/// names a manager, waited for as TServiceNotifier::Failed does.
void NotifyServiceFailed(std::string_view why);
