#pragma once
#include "registry/StatusWords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TConnection;

/// One logged-in user. Refers to its connections without owning them. Owned by the
/// registry; a session that links to its record holds a weak handle (weak_from_this),
/// which expires when the record goes.
class TUserInfo : public std::enable_shared_from_this<TUserInfo> {
public:
  /// The login's number, unique within the run whatever the name: the operator addresses
  /// a user by it. 0 for a record the registry did not make.
  std::uint64_t GetId() const { return FId; }
  const std::string& GetName() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  TConnection* GetSocket() const { return FSocket; }
  void SetSocket(TConnection* socket) { FSocket = socket; }
  std::uint8_t GetStatus() const { return FStatus; }
  std::string_view GetStatusText() const { return kStatusWords[FStatus]; }
  void SetStatusText(std::string_view word) { FStatus = StatusCodeOf(word); }
  std::string_view GetWaitText() const { return FWait == 0 ? kWaitOK : kWaitNG; }
  void SetWaitText(std::string_view word) { FWait = word == kWaitOK ? 0 : 1; }
  const std::string& GetOpponent() const { return FOpponent; }
  /// Pairs this user with partner for a relayed duel (null pairs it with nobody); the
  /// partner is named by the opponent and reached by Partner().
  void SetOpponent(TUserInfo* partner) {
    FOpponent = partner != nullptr ? partner->GetName() : std::string();
    FPartner = partner != nullptr ? partner->weak_from_this() : std::weak_ptr<TUserInfo>();
  }
  /// The record of the user named by the opponent; null when paired with nobody.
  TUserInfo* Partner() const { return FPartner.lock().get(); }
  TConnection* GetDuelSocket() const { return FDuelSocket; }
  void SetDuelSocket(TConnection* socket) { FDuelSocket = socket; }

  /// Names of the users to whom this user has proposed a relayed duel that is still open.
  std::vector<std::string> FServerDuelProposals;

  /// The access line of this user's login (a ban matches against it), its host field and
  /// its time in Unix seconds, for the operator.
  std::string FLoginLine;
  std::string FHostName;
  std::int64_t FLoginTime = 0;
  /// Bytes read from and written to this user's relay connection since it was bound.
  std::uint64_t FRelayBytesIn = 0;
  std::uint64_t FRelayBytesOut = 0;

private:
  /// The registry numbers its records.
  friend class TUserList;
  std::uint64_t FId = 0;
  std::string FName;
  TConnection* FSocket = nullptr;
  std::uint8_t FStatus = 0;
  std::uint8_t FWait = 0;
  std::string FOpponent;
  std::weak_ptr<TUserInfo> FPartner;
  TConnection* FDuelSocket = nullptr;
};
