#pragma once
#include "net/PeerAddress.h"

#include <functional>
#include <string>

/// What a reverse lookup learned of an address.
struct TReverseAnswer {
  enum class TKind {
    /// FName holds the host name.
    Found,
    /// The address has no name (no such domain, no PTR record, or a name not fit to be
    /// shown): the host field stays empty.
    NoName,
    /// No answer in time, or the name servers failed: the address may well have a name.
    Unknown,
  };
  TKind FKind = TKind::Unknown;
  std::string FName;
};

/// Receives the answer of a reverse lookup.
using TReverseHandler = std::function<void(TReverseAnswer answer)>;

/// A reverse lookup that answers every caller within its own wait (Unknown when no
/// answer came in time), through the io_context and never before it returns.
using TReverseLookup = std::function<void(const TPeerAddress& address, TReverseHandler onDone)>;
