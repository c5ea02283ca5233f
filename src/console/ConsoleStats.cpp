/*
 * Moves the running chat count into a bounded, oldest-first queue of samples.
 */
#include "console/ConsoleStats.h"

void TConsoleStats::Sample(std::string time, int users) {
  if (FSamples.size() >= kSamples)
    FSamples.pop_front();
  FSamples.push_back({std::move(time), users, FChatLines});
  FChatLines = 0;
}
