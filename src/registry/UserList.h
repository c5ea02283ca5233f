#pragma once
#include "registry/UserInfo.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

/// The logged-in users in order of arrival. Owns its records.
class TUserList {
public:
  /// Appends a record with the next login number; checks nothing (neither a free name nor
  /// a new connection).
  TUserInfo& AddUser(std::string_view name, TConnection* socket, std::string_view statusWord, std::string_view waitWord);
  /// Removes every record on this lobby connection and touches no connection (the lobby's
  /// departure ends their relays first). The users paired with a removed one are paired
  /// with nobody afterwards.
  /// Returns the position (before removal) of the last record removed, or -1.
  int RemoveBySocket(TConnection* socket);
  int Count() const { return static_cast<int>(FUsers.size()); }
  /// Releases every record without touching any connection (shutdown).
  void Clear() { FUsers.clear(); }
  TUserInfo* GetUser(int position) const;
  TUserInfo* FindByName(std::string_view name) const;
  TUserInfo* FindBySocket(const TConnection* socket) const;
  /// The record with this login number, or null.
  TUserInfo* FindById(std::uint64_t id) const;

private:
  /// Shared only so that sessions can hold weak handles to their records.
  std::vector<std::shared_ptr<TUserInfo>> FUsers;
  /// Numbers are never given twice in a run, so a stale one never finds a newcomer.
  std::uint64_t FNextId = 1;
};
