#pragma once
#include "net/PeerAddress.h"

#include <chrono>
#include <functional>
#include <string>

namespace boost::asio {
class io_context;
}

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

/// Receives the host name a reverse lookup found; empty when it found none.
using THostNameHandler = std::function<void(std::string hostName)>;

/// A reverse lookup of a dotted IPv4 address. It must not block the event thread: it
/// answers later, through onDone, on the io_context's thread.
using THostLookup = std::function<void(boost::asio::io_context& io, const std::string& address, THostNameHandler onDone)>;

/// The system's reverse lookup through Asio's resolver, which waits on its own thread.
/// The resolver answers with the address itself when no name is found; that counts as
/// no name.
void ResolveHostName(boost::asio::io_context& io, const std::string& address, THostNameHandler onDone);

/// Runs lookup with a bound on the wait: onDone gets Found with the name found, NoName
/// when it found none, or Unknown when it has not answered within timeout. onDone runs at
/// most once, never before this returns, and not at all if the io_context is destroyed
/// first.
void LookUpReverse(boost::asio::io_context& io, const THostLookup& lookup, const std::string& address,
                   std::chrono::milliseconds timeout, TReverseHandler onDone);

/// LookUpReverse with the name alone: empty when none was found or none came in time.
void LookUpHostName(boost::asio::io_context& io, const THostLookup& lookup, const std::string& address,
                    std::chrono::milliseconds timeout, THostNameHandler onDone);
