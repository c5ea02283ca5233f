#pragma once
#include "framing/Framing.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TConnection;

/// What a login knows before its host-name lookup.
struct TLoginAttempt {
  TFields FFields;
  /// "hh:nn:ss" at the moment of the attempt.
  std::string FTime;
  /// The peer's dotted address at the moment of the attempt.
  std::string FAddress;
};

/// A login waiting for its host-name lookup, and the lobby messages that arrived behind
/// it on the same connection, kept in their order.
struct TWaitingLogin {
  std::uint64_t FWait = 0;
  std::weak_ptr<TConnection> FConnection;
  TLoginAttempt FAttempt;
  /// One group per read; the first group is the rest of the read that held the login.
  std::vector<std::vector<std::string>> FReads = std::vector<std::vector<std::string>>(1);
  std::size_t FBytes = 0;
};

/// The logins that wait for their lookup, at most one per lobby connection (a later
/// login of the same connection waits behind it as an ordinary message).
class TPendingLogins {
public:
  /// Starts a wait for the connection's login; returns the wait's number.
  std::uint64_t Begin(std::uint64_t connectionId, std::weak_ptr<TConnection> connection, TLoginAttempt attempt);
  bool Waiting(std::uint64_t connectionId) const { return FWaiting.contains(connectionId); }
  /// A new read from the connection begins: its messages form a group of their own.
  void BeginRead(std::uint64_t connectionId);
  /// Holds a message back behind the connection's login; returns the bytes now held.
  std::size_t Defer(std::uint64_t connectionId, std::string_view line);
  /// Forgets the messages held behind the connection's login.
  void DropDeferred(std::uint64_t connectionId);
  /// Ends wait number wait of the connection; nullopt when it has ended already.
  std::optional<TWaitingLogin> Finish(std::uint64_t connectionId, std::uint64_t wait);
  /// Puts messages back behind the connection's new wait: the first group joins the rest
  /// of that login's own read, the others follow as reads of their own.
  void Requeue(std::uint64_t connectionId, std::vector<std::vector<std::string>> reads);
  std::size_t Count() const { return FWaiting.size(); }
  /// Bytes of the messages held behind the connection's login.
  std::size_t HeldBytes(std::uint64_t connectionId) const {
    auto found = FWaiting.find(connectionId);
    return found == FWaiting.end() ? 0 : found->second.FBytes;
  }

private:
  std::unordered_map<std::uint64_t, TWaitingLogin> FWaiting;
  std::uint64_t FNextWait = 1;
};
