#pragma once
#include <cstddef>
#include <deque>
#include <string>

/// The figures behind the console's chart, kept in memory: users online and chat lines
/// per minute, one sample a minute over the last hour.
class TConsoleStats {
public:
  static constexpr std::size_t kSamples = 60;

  struct TSample {
    /// Local time at the sample, "hh:nn".
    std::string FTime;
    int FUsers = 0;
    int FChatLines = 0;
  };

  /// Counts one line added to the chat history.
  void ChatLine() { ++FChatLines; }
  /// Closes the minute: keeps the users online now and the lines counted since the last
  /// sample, forgetting the oldest sample past the hour.
  void Sample(std::string time, int users);
  const std::deque<TSample>& Samples() const { return FSamples; }
  int ChatLinesSinceSample() const { return FChatLines; }

private:
  std::deque<TSample> FSamples;
  int FChatLines = 0;
};
