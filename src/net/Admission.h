#pragma once
#include "net/PeerAddress.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

class TListener;

/// Who may connect, asked by each watched listener before it registers a connection: at
/// most so many connections from one peer address on each listener, and at most so many
/// on all the watched listeners together (kept below the descriptor limit, so the files,
/// the console and the status report always find a descriptor).
class TAdmission {
public:
  static constexpr std::string_view kPerAddressCap = "per-address cap";
  static constexpr std::string_view kConnectionCap = "connection cap";

  /// Makes this the listener's admission step.
  void Watch(TListener& listener);
  void SetMaxPerAddress(std::size_t maximum) { FMaxPerAddress = maximum; }
  void SetMaxConnections(std::size_t maximum) { FMaxConnections = maximum; }
  std::size_t MaxConnections() const { return FMaxConnections; }
  /// Refused connections by cause.
  const std::map<std::string_view, std::uint64_t>& Refusals() const { return FRefusals; }

private:
  bool Admit(const TListener& listener, const TPeerAddress& peer);

  std::vector<TListener*> FListeners;
  std::size_t FMaxPerAddress = SIZE_MAX;
  std::size_t FMaxConnections = SIZE_MAX;
  std::map<std::string_view, std::uint64_t> FRefusals;
};
