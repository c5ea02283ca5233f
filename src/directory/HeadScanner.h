#pragma once
#include <cstddef>
#include <string_view>

/// Finds where an answer's header ends, across reads: after the first empty line
/// ("\r\n" or a bare "\n"), or after kMaxHeadBytes when no empty line comes (so a
/// garbage answer cannot fill the disk; the rest then counts as body).
class THeadScanner {
public:
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

  /// How many leading bytes of this chunk belong to the header (all of them until the
  /// end is found, none after).
  std::size_t Feed(std::string_view chunk);
  bool Done() const { return FDone; }

private:
  std::size_t FTotal = 0;
  std::size_t FLineLength = 0;
  bool FLineIsCR = false;
  bool FDone = false;
};
