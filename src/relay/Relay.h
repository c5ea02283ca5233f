#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TConnection;
class TPeerAddress;
class TMemoryBudget;
class TRelaySession;
class TUserList;
struct TLimits;

/// What the relay has counted since it was made; only rises.
struct TRelayStats {
  /// Bytes passed on to a partner's relay connection (held bytes count when they go).
  std::uint64_t FRelayedBytes = 0;
};

/// The duel relay: binds each relay connection to a paired user and passes its chunks,
/// unchanged, to the partner's relay connection. Holds the chunks of a bound user whose
/// partner has no relay connection yet, and tells a partner when a side goes.
class TRelay {
public:
  /// A user's chunks held while its partner has no relay connection may not pass this
  /// many bytes; beyond it the user's relay connection is closed. A duel exchanges a few
  /// kilobytes before both sides are connected, so this only stops a client that streams
  /// into the void. It stays at half the connection's outbound bound so that the whole
  /// queue, delivered in one event when the partner binds, never overfills the partner's
  /// fresh connection by itself.
  static constexpr std::size_t kMaxDuelQueueBytes = 4u << 20;

  static constexpr std::string_view kClosedUnbound = "relay bind timeout";
  static constexpr std::string_view kClosedWaiting = "relay wait timeout";
  static constexpr std::string_view kClosedQueueBound = "relay queue bound";

  /// The limits are read at each use, so a reload applies to the next deadline set.
  TRelay(TUserList& users, const TLimits& limits, TMemoryBudget& budget) : FUsers(users), FLimits(limits), FBudget(budget) {}
  TRelay(const TRelay&) = delete;
  TRelay& operator=(const TRelay&) = delete;

  /// A new relay connection has until the bind deadline to name its user.
  void HandleAccept(TConnection& connection);
  /// Binds and relays one chunk; bytes the partner's socket takes at once are not copied.
  void HandleDuelData(std::string_view chunk, TConnection& connection);
  /// Ends the relay of a relay connection that has gone: the user's pairing goes, and the
  /// partner's relay connection gets the notice (the held chunks go with the connection's
  /// session).
  void EndRelay(TConnection& connection);

  /// The chunks held for the partner of the user bound to this relay connection (the
  /// connection may have gone: it is only compared). Walks the users.
  std::size_t HeldChunks(const TConnection* connection) const;

  /// The relay connections the address may hold: one for each of its users paired for
  /// a relayed duel, and one more (a client reconnecting before its old side has gone);
  /// none when it has no such user. Walks the users.
  std::size_t AllowedFrom(const TPeerAddress& address) const;
  /// Relay connections open that no user has bound, of the open ones. Walks the users.
  std::size_t Unbound(std::size_t open) const;
  /// Whether a user is bound to this relay connection.
  static bool Bound(const TConnection& connection);

  /// Relayed duels under way: pairs of users paired with each other whose relay
  /// connections are both bound. Walks the users.
  std::size_t ActiveDuels() const;
  const TRelayStats& Stats() const { return FStats; }

private:
  /// Holds a chunk for the partner; the first one starts the wait deadline.
  void Hold(std::string_view chunk, TConnection& connection, TRelaySession& session);

  TUserList& FUsers;
  const TLimits& FLimits;
  TMemoryBudget& FBudget;
  TRelayStats FStats;
};
