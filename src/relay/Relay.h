#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TConnection;
class TUserList;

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

  explicit TRelay(TUserList& users) : FUsers(users) {}
  TRelay(const TRelay&) = delete;
  TRelay& operator=(const TRelay&) = delete;

  /// Binds and relays one chunk; bytes the partner's socket takes at once are not copied.
  void HandleDuelData(std::string_view chunk, TConnection& connection);
  /// Ends the relay of a relay connection that has gone: the user's pairing and held
  /// chunks go, and the partner's relay connection gets the notice.
  void EndRelay(TConnection& connection);

  /// The chunks held for the partner of the user bound to this relay connection (the
  /// connection may have gone: it is only compared).
  std::size_t HeldChunks(const TConnection* connection) const;

private:
  struct THeld {
    std::vector<std::string> FChunks;
    std::size_t FBytes = 0;
  };

  TUserList& FUsers;
  /// By the sender's relay connection: only a bound user holds chunks.
  std::unordered_map<const TConnection*, THeld> FHeld;
};
