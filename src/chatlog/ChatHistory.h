#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

/// The chat history, oldest line first. Never refuses a line: over its capacity the
/// oldest lines are dropped.
class TChatHistory {
public:
  /// Well above 64K characters of any kind (a double-byte character is two bytes).
  static constexpr std::size_t kDefaultCapacityBytes = 256 * 1024;

  explicit TChatHistory(std::size_t capacityBytes = kDefaultCapacityBytes) : FCapacityBytes(capacityBytes) {}

  void Append(std::string line);
  std::size_t Count() const { return FLines.size(); }
  const std::string& Line(std::size_t index) const { return FLines[index]; }
  const std::deque<std::string>& Lines() const { return FLines; }
  std::size_t Bytes() const { return FBytes; }
  std::size_t CapacityBytes() const { return FCapacityBytes; }

private:
  std::size_t FCapacityBytes;
  std::size_t FBytes = 0;
  std::deque<std::string> FLines;
};
