#pragma once
#include "directory/StatusPost.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TEventLoop;
struct TSettings;

/// The status reports since start, by outcome; only rises. While registration is off no
/// report is made and none is counted.
struct TStatusReportStats {
  std::uint64_t FOk = 0;
  std::uint64_t FFailed = 0;
  /// A report was due while the previous one was still under way.
  std::uint64_t FSkipped = 0;
};

/// The status report to the server directory: while registration is on, one HTTP POST
/// of the registration settings and the number of users, at start-up and at each tick
/// of the report timer. One report at a time.
class TServerStatus {
public:
  TServerStatus(TEventLoop& loop, const TSettings& settings, std::function<int()> userCount, std::chrono::milliseconds timeLimit);
  ~TServerStatus();
  TServerStatus(const TServerStatus&) = delete;
  TServerStatus& operator=(const TServerStatus&) = delete;

  /// One report when registration is on; returns at once. onDone gets the outcome exactly
  /// once: null when the report completed, was not needed (registration off) or was
  /// skipped (one already running), else the error text. It runs before this returns
  /// when the report ends without waiting (off, skipped, bad address, file error), else
  /// later inside an event. The working files stay after a failure, for the operator.
  void PostServerStatus(TPostDone onDone);
  /// The host's first IPv4 address in dotted decimal, or empty. Blocks for the lookup.
  static std::string GetLocalIPAddress();

  const TStatusReportStats& Stats() const { return FStats; }
  /// Told how long each report that was made took, from its start to its outcome (ok or
  /// failed), just before its onDone.
  std::function<void(std::chrono::duration<double> took)> OnReportEnded;

private:
  TEventLoop& FLoop;
  const TSettings& FSettings;
  std::function<int()> FUserCount;
  std::chrono::milliseconds FTimeLimit;
  /// The HTTP client; made at the first report.
  std::unique_ptr<TStatusPost> FStatusPost;
  TStatusReportStats FStats;
};
