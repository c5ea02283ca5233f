#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace boost::asio {
class io_context;
}

/// Receives the host name a reverse lookup found; empty when it found none.
using THostNameHandler = std::function<void(std::string hostName)>;

/// A reverse lookup of a dotted IPv4 address. It must not block the event thread: it
/// answers later, through onDone, on the io_context's thread.
using THostLookup = std::function<void(boost::asio::io_context& io, const std::string& address, THostNameHandler onDone)>;

/// The system's reverse lookup through Asio's resolver, which waits on its own thread.
/// The resolver answers with the address itself when no name is found; that counts as
/// no name.
void ResolveHostName(boost::asio::io_context& io, const std::string& address, THostNameHandler onDone);

/// Runs lookup with a bound on the wait: onDone gets the name found, or the empty name
/// when the lookup has not answered within timeout. onDone runs at most once, never
/// before this returns, and not at all if the io_context is destroyed first.
void LookUpHostName(boost::asio::io_context& io, const THostLookup& lookup, const std::string& address,
                    std::chrono::milliseconds timeout, THostNameHandler onDone);
