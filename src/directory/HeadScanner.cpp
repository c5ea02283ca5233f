/*
 * Counts bytes line by line and keeps its state between chunks, so an empty line split across two
 * reads still ends the header.
 */
#include "directory/HeadScanner.h"

std::size_t THeadScanner::Feed(std::string_view chunk) {
  std::size_t taken = 0;
  while (!FDone && taken < chunk.size()) {
    const char c = chunk[taken++];
    ++FTotal;
    if (c == '\n') {
      FDone = FLineLength == 0 || (FLineLength == 1 && FLineIsCR);
      FLineLength = 0;
      FLineIsCR = false;
    } else {
      FLineIsCR = FLineLength == 0 && c == '\r';
      ++FLineLength;
    }
    if (FTotal >= kMaxHeadBytes)
      FDone = true;
  }
  return taken;
}
