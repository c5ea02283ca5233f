#include "chatlog/ChatHistory.h"

void TChatHistory::Append(std::string line) {
  FBytes += line.size();
  FLines.push_back(std::move(line));
  // Keep at least the newest line, however long.
  while (FBytes > FCapacityBytes && FLines.size() > 1) {
    FBytes -= FLines.front().size();
    FLines.pop_front();
  }
}
