#pragma once
#include <cstddef>

/// A ban that would put out at least this many users, and more than half of those online,
/// needs force.
inline constexpr std::size_t kForceAtUsers = 5;

/// True when a ban that puts out putOut of the online users needs the operator's force:
/// it would put out everyone (when two or more are online), or more than half and at
/// least kForceAtUsers. One short entry (":" is in every access line) must not empty the
/// lobby by a slip.
constexpr bool BanNeedsForce(std::size_t putOut, std::size_t online) {
  return (online >= 2 && putOut == online) || (putOut >= kForceAtUsers && putOut * 2 > online);
}
