#pragma once
#include <chrono>
#include <cstddef>

/// How long an HTTP listener waits for its clients, how large their requests may be and
/// how many connections one address may hold. Each listener sets its own; tests shorten
/// the times.
struct THttpOptions {
  /// Connections at once. When all are taken, a newcomer from an address that holds less
  /// than an equal share (this divided among the addresses holding any) takes the place of
  /// a connection of the address holding the most, so no address can starve another.
  std::size_t FMaxSessions = 32;
  /// Connections from one address at once: one more takes the place of that address's
  /// connection that has waited longest (see FEvictAfter), so one local process cannot
  /// take every slot.
  std::size_t FMaxPerAddress = 8;
  /// A connection is cut for a newcomer only once its current wait (its request, or its
  /// idleness between requests) has lasted this long: quick requests are never cut, a
  /// slow or idle one is. A newcomer that finds none is refused.
  std::chrono::milliseconds FEvictAfter{1000};
  /// A connection that sends no byte of its next request for this long is cut (a new one,
  /// and a kept-alive one between requests).
  std::chrono::milliseconds FIdleTime{5000};
  /// A request's header must be complete this long after its first byte, and its body
  /// this long after the header: a client that trickles either in (slowloris) holds its
  /// slot no longer.
  std::chrono::milliseconds FHeaderTime{5000};
  /// The whole request, from its first byte, and then the answer, each within this.
  std::chrono::milliseconds FRequestTime{30000};
  /// After a failed accept (out of descriptors and the like) the next one waits this long.
  std::chrono::milliseconds FAcceptRetry{100};
  /// A request's header and body beyond these sizes are refused (431, 413), and so is a
  /// target beyond its own (414), all with the connection's end.
  std::size_t FMaxHeaderBytes = 16 * 1024;
  std::size_t FMaxTargetBytes = 8 * 1024;
  std::size_t FMaxBodyBytes = 64 * 1024;
};
