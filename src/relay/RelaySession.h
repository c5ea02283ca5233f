#pragma once
#include "net/Connection.h"
#include "net/ConnectionSession.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class TUserInfo;

/// What the relay keeps of one relay connection: the user it speaks for once bound, and
/// the chunks it sent while its partner had no relay connection yet. It goes with the
/// connection.
class TRelaySession : public TConnectionSession {
public:
  /// The connection's relay session, made at its first use.
  static TRelaySession& Of(TConnection& connection) {
    if (connection.Session() == nullptr)
      connection.SetSession(std::make_unique<TRelaySession>());
    return static_cast<TRelaySession&>(*connection.Session());
  }

  /// The bound user's record; null while unbound, once unbound and once the record has gone.
  TUserInfo* User() const { return FUser.lock().get(); }

  std::weak_ptr<TUserInfo> FUser;
  /// For the partner, oldest first.
  std::vector<std::string> FHeld;
  std::size_t FHeldBytes = 0;
};
