#pragma once
#include <cstdint>

/// What the lobby has counted since it was made; every count only rises. The operator's
/// metrics read them when scraped.
struct TLobbyStats {
  /// Logins by outcome: registered; refused by the deny list; refused because the name
  /// is online already; refused for a name too long or not allowed. A login whose
  /// connection went before its outcome counts in none.
  std::uint64_t FLoginsOk = 0;
  std::uint64_t FLoginsDenied = 0;
  std::uint64_t FLoginsDuplicate = 0;
  std::uint64_t FLoginsRefusedName = 0;
  /// Logins that had to wait for their address's login rate (once each, however long).
  std::uint64_t FLoginsRateDelayed = 0;
  /// Chat lines broadcast to the users.
  std::uint64_t FChatLines = 0;
  /// Chat lines that waited for the broadcast budget (once each, however long).
  std::uint64_t FChatLinesWaited = 0;
};
