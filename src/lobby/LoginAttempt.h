#pragma once
#include "framing/Framing.h"
#include "net/PeerAddress.h"

#include <string>

/// What a login knows before its host-name lookup.
struct TLoginAttempt {
  TFields FFields;
  /// "hh:nn:ss" at the moment of the attempt.
  std::string FTime;
  /// The peer's dotted address at the moment of the attempt, and the address itself.
  std::string FAddress;
  TPeerAddress FPeer;
};
