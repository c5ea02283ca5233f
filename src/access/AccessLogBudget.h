#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

/// Decides which access lines reach the disk, so refused logins can neither fill it nor
/// lock everyone out once it is full: each address has a daily budget of bytes, and when
/// the file system holding the log has little room left only successful logins are
/// written. A line not written is still handled; it is counted, and the operator hears
/// of it (the low disk once, the addresses over budget at most once a minute).
class TAccessLogBudget {
public:
  using TTime = std::chrono::steady_clock::time_point;
  /// Free bytes of the file system that holds the log directory; none when unknown.
  using TFreeSpace = std::function<std::uint64_t()>;

  enum class TVerdict { kWrite, kAddressBudget, kLowDisk };

  /// 64 MiB: room for a day of successful logins, and for the transcript at shutdown.
  static constexpr std::uint64_t kDefaultMinFreeBytes = std::uint64_t{64} << 20;
  /// The free space is looked at most this often.
  static constexpr std::chrono::milliseconds kFreeSpaceInterval{1000};
  /// Reports of addresses over budget come at most this often.
  static constexpr std::chrono::seconds kReportInterval{60};
  /// A report names at most this many addresses (those with the most lines left out).
  static constexpr std::size_t kReportedAddresses = 10;

  explicit TAccessLogBudget(TFreeSpace freeSpace, std::uint64_t minFreeBytes = kDefaultMinFreeBytes)
      : FFreeSpace(std::move(freeSpace)), FMinFreeBytes(minFreeBytes) {}

  /// Whether the line of an attempt from address, bytes long with its line end, is
  /// written; takes it from the address's budget when it is. report hears what the
  /// operator must be told.
  TVerdict Check(const std::string& address, std::size_t bytes, bool successful, std::uint64_t budget, TTime now,
                 const std::function<void(const std::string&)>& report);
  /// A new day: every address has its whole budget again.
  void NewDay() { FSpent.clear(); }

  /// Lines left out since the start, by why.
  std::uint64_t OverBudget() const { return FOverBudget; }
  std::uint64_t LowDisk() const { return FLowDiskCount; }

  /// The free space of the log directory, by statvfs (none when it cannot be read).
  static std::uint64_t LogDirectoryFreeBytes();

private:
  bool DiskLow(TTime now, const std::function<void(const std::string&)>& report);
  void ReportOverBudget(TTime now, const std::function<void(const std::string&)>& report);

  TFreeSpace FFreeSpace;
  std::uint64_t FMinFreeBytes;
  std::unordered_map<std::string, std::uint64_t> FSpent;
  /// Lines left out per address since the last report.
  std::map<std::string, std::uint64_t> FUnreported;
  TTime FLastReport{};
  bool FReportedOnce = false;
  TTime FLastLook{};
  bool FLooked = false;
  bool FLow = false;
  std::uint64_t FOverBudget = 0;
  std::uint64_t FLowDiskCount = 0;
};
