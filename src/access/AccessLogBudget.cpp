/*
 * Judges each access line by two limits in turn: free disk space, which concerns only unsuccessful
 * attempts, then the bytes its address has already been charged. Refusals are counted by cause,
 * and those over budget also gather per address until a report. There is no timer: a later call to
 * Check, with the caller's clock, sends what has gathered.
 */
#include "access/AccessLogBudget.h"

#include <algorithm>
#include <limits>
#include <sys/statvfs.h>
#include <vector>

TAccessLogBudget::TVerdict TAccessLogBudget::Check(const std::string& address, std::size_t bytes, bool successful, std::uint64_t budget,
                                                   TTime now, const std::function<void(const std::string&)>& report) {
  // A line refused here costs its address nothing and does not appear in the over-budget report.
  // Successful attempts skip this test but still face the budget below.
  if (!successful && DiskLow(now, report)) {
    ++FLowDiskCount;
    return TVerdict::kLowDisk;
  }
  std::uint64_t& spent = FSpent[address];
  // The refused line is not charged, so a shorter one may still fit: with a budget of 100 and 90
  // spent, 20 bytes are refused and 10 pass.
  if (spent + bytes > budget) {
    ++FOverBudget;
    ++FUnreported[address];
    if (!FReportedOnce || now - FLastReport >= kReportInterval)
      ReportOverBudget(now, report);
    return TVerdict::kAddressBudget;
  }
  spent += bytes;
  // Gathered repeats are told once their minute is over, at the next line of anyone.
  if (!FUnreported.empty() && now - FLastReport >= kReportInterval)
    ReportOverBudget(now, report);
  return TVerdict::kWrite;
}

bool TAccessLogBudget::DiskLow(TTime now, const std::function<void(const std::string&)>& report) {
  if (FLooked && now - FLastLook < kFreeSpaceInterval)
    return FLow;
  FLooked = true;
  FLastLook = now;
  const bool low = FFreeSpace() < FMinFreeBytes;
  // Told when it goes low, and again only after it has had room in between.
  if (low && !FLow)
    report("the log directory has less than " + std::to_string(FMinFreeBytes >> 20) +
           " MiB free: refused and denied logins are no longer written to the access log, successful ones still are");
  // Stored only after the comparison above, which needs the previous state to notice the change.
  FLow = low;
  return FLow;
}

void TAccessLogBudget::ReportOverBudget(TTime now, const std::function<void(const std::string&)>& report) {
  FReportedOnce = true;
  FLastReport = now;
  std::vector<std::pair<std::string, std::uint64_t>> counts(FUnreported.begin(), FUnreported.end());
  FUnreported.clear();
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text = "access lines not written, their address past its daily budget:";
  for (std::size_t i = 0; i < counts.size() && i < kReportedAddresses; ++i)
    text.append(" ").append(counts[i].first).append(" x").append(std::to_string(counts[i].second));
  if (counts.size() > kReportedAddresses)
    text.append(" and ").append(std::to_string(counts.size() - kReportedAddresses)).append(" more addresses");
  report(text);
}

std::uint64_t TAccessLogBudget::LogDirectoryFreeBytes() {
  struct statvfs status {};
  // On failure the largest value makes the disk count as having room, so lines are still written.
  if (::statvfs("log", &status) != 0)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}
