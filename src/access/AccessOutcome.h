#pragma once
#include <cstdint>

/// How a login attempt of this run ended, beside its access line (the file does not say).
enum class TAccessOutcome : std::uint8_t {
  /// Read from the day's file at start: not known.
  kLoaded,
  kOk,
  kDenied,
  kNameInUse,
  /// A forged, over-long or reserved name.
  kRefused,
};
