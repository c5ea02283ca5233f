#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

/// Errors on their way to the operator, collapsed by kind: the first of a kind goes out
/// at once; the same kind again within the window is only counted, and the count goes
/// out once the window has passed, with the last such error's text, opening the next
/// window. A client that sends a thousand bad logins raises one report a minute, not a
/// thousand.
class TErrorDigest {
public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  /// Receives the text to report and, for the report at a window's end, how many errors
  /// of its kind came after the first (0 for the first one itself).
  using TReport = std::function<void(const std::string& text, std::uint64_t count)>;

  TErrorDigest(std::chrono::milliseconds window, TReport report, TClock now = std::chrono::steady_clock::now);

  void Add(const std::string& kind, std::string text);
  /// Reports the counts of the windows that have passed; true while any window is open
  /// (so the caller knows whether to come back).
  bool Flush();

private:
  struct TKind {
    std::chrono::steady_clock::time_point FWindowEnd;
    std::uint64_t FRepeats = 0;
    std::string FLastText;
  };

  std::chrono::milliseconds FWindow;
  TReport FReport;
  TClock FNow;
  std::map<std::string, TKind, std::less<>> FKinds;
};
