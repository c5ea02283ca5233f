#include "relay/Relay.h"

#include "config/Limits.h"
#include "framing/Framing.h"
#include "framing/SendLine.h"
#include "net/Connection.h"
#include "net/MemoryBudget.h"
#include "registry/UserList.h"
#include "relay/ChunkHead.h"
#include "relay/RelaySession.h"

#include <algorithm>
#include <chrono>

namespace {

/// A relay connection may only speak for a user from the host the user logged in from;
/// otherwise anyone who knows a paired user's name could take over that side of a duel.
bool FromUsersHost(const TUserInfo& user, const TConnection& relay) {
  const TConnection* lobby = user.GetSocket();
  return lobby != nullptr && lobby->Connected() && relay.Connected() && lobby->Peer() == relay.Peer();
}

std::chrono::seconds Seconds(std::int64_t count) { return std::chrono::seconds(count); }

}  // namespace

void TRelay::HandleAccept(TConnection& connection) {
  TRelaySession::Of(connection);
  connection.SetDeadline(Seconds(FLimits.FRelayBindTimeout), kClosedUnbound);
}

void TRelay::HandleDuelData(std::string_view chunk, TConnection& connection) {
  if (chunk.empty() || chunk.front() == '\0')
    return;
  // A bound connection reaches its user, and the user its partner, by link: no chunk
  // walks the registry.
  TRelaySession& session = TRelaySession::Of(connection);
  TUserInfo* user = session.User();
  const bool bound = user != nullptr;
  if (!bound) {
    const TFields fields = SplitFields(ChunkFirstLine(chunk));
    if (fields.empty())
      return;
    user = FUsers.FindByName(fields[0]);
    if (user == nullptr)
      return;
  }
  if (user->GetOpponent().empty())
    return;
  TUserInfo* partner = user->Partner();
  if (partner == nullptr)
    return;
  if (!bound) {
    if (user->GetDuelSocket() != nullptr || !FromUsersHost(*user, connection))
      return;
    user->SetDuelSocket(&connection);
    session.FUser = user->weak_from_this();
    user->FRelayBytesIn = 0;
    user->FRelayBytesOut = 0;
    connection.ClearDeadline();
    if (TConnection* partnerSocket = partner->GetDuelSocket(); partnerSocket != nullptr && partnerSocket != &connection) {
      TRelaySession& waiting = TRelaySession::Of(*partnerSocket);
      if (!waiting.FHeld.empty()) {
        FStats.FRelayedBytes += waiting.FHeldBytes;
        user->FRelayBytesOut += waiting.FHeldBytes;
        for (std::string& held : waiting.FHeld)
          connection.Send(MakeFrame(std::move(held)));
        std::vector<std::string>().swap(waiting.FHeld);
        waiting.FHeldBytes = 0;
        // The partner's side waits no more.
        partnerSocket->ClearDeadline();
        FBudget.Hold(*partnerSocket, 0);
      }
    }
  }
  user->FRelayBytesIn += chunk.size();
  if (IsConnectChunk(chunk))
    return;
  if (TConnection* partnerSocket = partner->GetDuelSocket()) {
    partnerSocket->Write(chunk);
    FStats.FRelayedBytes += chunk.size();
    partner->FRelayBytesOut += chunk.size();
    // A partner that reads slowly slows its sender down instead of filling our memory.
    connection.HoldReadsUntilDrained(*partnerSocket);
    return;
  }
  Hold(chunk, connection, session);
}

void TRelay::Hold(std::string_view chunk, TConnection& connection, TRelaySession& session) {
  if (session.FHeldBytes + chunk.size() > kMaxDuelQueueBytes) {
    connection.RequestClose(kClosedQueueBound);
    return;
  }
  // Bytes for a partner that never connects are not held for ever.
  if (session.FHeld.empty())
    connection.SetDeadline(Seconds(FLimits.FRelayWaitTimeout), kClosedWaiting);
  session.FHeldBytes += chunk.size();
  session.FHeld.emplace_back(chunk);
  FBudget.Hold(connection, session.FHeldBytes);
}

void TRelay::EndRelay(TConnection& connection) {
  // Its held chunks and its share of the budget go with the connection.
  TRelaySession& session = TRelaySession::Of(connection);
  TUserInfo* user = session.User();
  if (user == nullptr)
    return;
  TUserInfo* partner = user->Partner();
  user->SetOpponent(nullptr);
  user->SetDuelSocket(nullptr);
  session.FUser.reset();
  if (partner != nullptr)
    SendLine("Admin,ServerDuelDisconnect", partner->GetDuelSocket());
}

std::size_t TRelay::HeldChunks(const TConnection* connection) const {
  // Only a bound connection holds chunks, and a bound one is open: found through its user.
  for (int i = 0; i < FUsers.Count(); ++i) {
    TConnection* relay = FUsers.GetUser(i)->GetDuelSocket();
    if (relay != nullptr && relay == connection)
      return TRelaySession::Of(*relay).FHeld.size();
  }
  return 0;
}

std::size_t TRelay::AllowedFrom(const TPeerAddress& address) const {
  std::size_t paired = 0;
  for (int i = 0; i < FUsers.Count(); ++i) {
    const TUserInfo* user = FUsers.GetUser(i);
    const TConnection* lobby = user->GetSocket();
    if (!user->GetOpponent().empty() && lobby != nullptr && lobby->Connected() && lobby->Peer() == address)
      ++paired;
  }
  return paired == 0 ? 0 : paired + 1;
}

std::size_t TRelay::Unbound(std::size_t open) const {
  std::size_t bound = 0;
  for (int i = 0; i < FUsers.Count(); ++i)
    bound += FUsers.GetUser(i)->GetDuelSocket() != nullptr;
  return open - std::min(open, bound);
}

bool TRelay::Bound(const TConnection& connection) {
  const auto* session = static_cast<const TRelaySession*>(connection.Session());
  return session != nullptr && session->User() != nullptr;
}

std::size_t TRelay::ActiveDuels() const {
  std::size_t sides = 0;
  for (int i = 0; i < FUsers.Count(); ++i) {
    const TUserInfo* user = FUsers.GetUser(i);
    if (user->GetDuelSocket() == nullptr || user->GetOpponent().empty())
      continue;
    // A side whose partner left or paired anew is no duel, even while it stays bound.
    const TUserInfo* partner = FUsers.FindByName(user->GetOpponent());
    if (partner != nullptr && partner->GetDuelSocket() != nullptr && partner->GetOpponent() == user->GetName())
      ++sides;
  }
  return sides / 2;
}
