#pragma once
#include "net/AddressBuckets.h"
#include "net/PeerAddress.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

class TConnection;
class TListener;

/// What the relay listener's admission asks of the lobby behind it.
struct TRelayAdmission {
  /// How many relay connections the address may hold now (none without a user of its
  /// own that is paired for a relayed duel).
  std::function<std::size_t(const TPeerAddress&)> FAllowedFrom;
  /// Relay connections open now that no user has bound.
  std::function<std::size_t()> FUnbound;
  /// Whether a user has bound this relay connection.
  std::function<bool(const TConnection&)> FBound;
};

/// Who may connect, asked by each watched listener before it registers a connection: at
/// most so many connections from one peer address on each listener, and at most so many
/// on all the watched listeners together (kept below the descriptor limit, so the files,
/// the console and the status report always find a descriptor), and at most so many new
/// connections a second from one peer address on all of them together. A relay
/// connection comes only from an address the lobby allows it, and those not yet bound
/// have a share of the connection cap of their own: they never take a lobby login's place.
/// Within it each address holds no more than its share (see TUnboundShares).
class TAdmission {
public:
  static constexpr std::string_view kPerAddressCap = "per-address cap";
  static constexpr std::string_view kConnectionCap = "connection cap";
  static constexpr std::string_view kConnectRate = "connect rate";
  static constexpr std::string_view kRelayNotPaired = "relay not paired";
  static constexpr std::string_view kUnboundRelayCap = "unbound relay cap";
  /// The close of an unbound relay connection whose place went to another address's.
  static constexpr std::string_view kClosedUnboundShare = "unbound relay share";
  /// The connect rate's burst, in seconds' worth of it.
  static constexpr double kConnectBurstSeconds = 2.0;
  using TNow = std::function<TTokenBucket::TTime()>;

  /// Tests pass their own time for the connect rate.
  explicit TAdmission(TNow now = [] { return std::chrono::steady_clock::now(); }) : FNow(std::move(now)) {}

  /// Makes this the listener's admission step.
  void Watch(TListener& listener);
  /// Makes this the relay listener's admission step.
  void WatchRelay(TListener& listener, TRelayAdmission relay);
  /// Unbound relay connections at most; no more than half the connection cap, which the
  /// other listeners' connections and the bound relay connections share with the rest.
  void SetMaxUnboundRelays(std::size_t maximum) { FMaxUnboundRelays = maximum; }
  void SetMaxPerAddress(std::size_t maximum) { FMaxPerAddress = maximum; }
  void SetMaxConnections(std::size_t maximum) { FMaxConnections = maximum; }
  /// New connections per second per peer address; a change applies to the next one.
  void SetConnectRate(double perSecond) { FConnectRate = perSecond; }
  /// Takes a turn of the address's connect rate; false when it has none left.
  bool TakeConnectTurn(const TPeerAddress& address);
  /// Refused connections by cause.
  const std::map<std::string_view, std::uint64_t>& Refusals() const { return FRefusals; }

private:
  bool Admit(const TListener& listener, const TPeerAddress& peer);
  bool Refuse(std::string_view cause);
  /// The part of the connection cap kept for unbound relay connections.
  std::size_t UnboundReserve() const;
  /// Whether a new unbound relay connection from the address fits its share; may close
  /// another address's to make room. Walks the relay connections.
  bool AdmitUnbound(const TListener& listener, const TPeerAddress& peer);

  std::vector<TListener*> FListeners;
  const TListener* FRelayListener = nullptr;
  TRelayAdmission FRelay;
  std::size_t FMaxUnboundRelays = SIZE_MAX;
  std::size_t FMaxPerAddress = SIZE_MAX;
  std::size_t FMaxConnections = SIZE_MAX;
  TNow FNow;
  double FConnectRate = 1e9;
  TAddressBuckets FConnectBuckets;
  std::map<std::string_view, std::uint64_t> FRefusals;
};
