#pragma once
#include "net/PeerAddress.h"

#include <cstddef>
#include <optional>
#include <unordered_map>

/// How the relay connections that no user has bound yet are shared among peer addresses.
/// Each address may hold its share of the reserve: the reserve divided among the
/// addresses holding any (a newcomer's counted), never fewer than kMinShare. When the
/// reserve is full, a newcomer under its share takes the place of a connection of the
/// address holding the most, if that one holds at least two more than the newcomer: so a
/// few addresses cannot keep every place, and a crowd of them cannot refuse a pair that
/// comes to bind.
class TUnboundShares {
public:
  /// Both sides of a pair may come from one address: each address may hold two even when
  /// the reserve is spread over hundreds of addresses.
  static constexpr std::size_t kMinShare = 2;

  /// What becomes of a newcomer.
  struct TVerdict {
    bool FAdmit = false;
    /// Admitted in place of a connection of this address (the reserve is full).
    std::optional<TPeerAddress> FEvictFrom;
  };

  /// The share of each address when this many addresses hold unbound connections.
  static std::size_t Share(std::size_t reserve, std::size_t holders);

  /// Counts one unbound connection of the address.
  void Add(const TPeerAddress& address);
  /// The verdict on a new unbound connection from the address.
  TVerdict Admit(const TPeerAddress& newcomer, std::size_t reserve) const;

private:
  std::unordered_map<TPeerAddress, std::size_t> FHeld;
  std::size_t FTotal = 0;
};
