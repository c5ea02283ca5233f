#pragma once
#include "framing/Framing.h"

#include <string>

/// What a login knows before its host-name lookup.
struct TLoginAttempt {
  TFields FFields;
  /// "hh:nn:ss" at the moment of the attempt.
  std::string FTime;
  /// The peer's dotted address at the moment of the attempt.
  std::string FAddress;
};
