#include "net/Admission.h"

#include "net/Connection.h"
#include "net/Listener.h"
#include "net/UnboundShares.h"

#include <algorithm>
#include <unordered_map>

void TAdmission::Watch(TListener& listener) {
  FListeners.push_back(&listener);
  listener.OnAdmit = [this, &listener](const TPeerAddress& peer) { return Admit(listener, peer); };
}

void TAdmission::WatchRelay(TListener& listener, TRelayAdmission relay) {
  Watch(listener);
  FRelayListener = &listener;
  FRelay = std::move(relay);
}

std::size_t TAdmission::UnboundReserve() const { return FRelayListener == nullptr ? 0 : std::min(FMaxUnboundRelays, FMaxConnections / 2); }

bool TAdmission::Refuse(std::string_view cause) {
  ++FRefusals[cause];
  return false;
}

bool TAdmission::Admit(const TListener& listener, const TPeerAddress& peer) {
  std::size_t open = 0;
  for (const TListener* watched : FListeners)
    open += watched->ConnectionCount();
  const bool relay = &listener == FRelayListener;
  // Counting the unbound relay connections walks the users: done only where it decides.
  auto unbound = [this] { return FRelayListener == nullptr ? 0 : FRelay.FUnbound(); };
  const std::size_t shared = FMaxConnections - UnboundReserve();
  // Unbound relay connections live in a reserve of their own; all the rest share what is
  // left, so relay connections nobody binds cannot refuse a login.
  if (open >= FMaxConnections || (!relay && open >= shared && open - unbound() >= shared))
    return Refuse(kConnectionCap);
  if (listener.ConnectionsFrom(peer) >= FMaxPerAddress)
    return Refuse(kPerAddressCap);
  // A relay connection takes its turn before the checks that walk the users, so that
  // one address cannot make every accept a walk of the whole lobby.
  if (!TakeConnectTurn(peer))
    return Refuse(kConnectRate);
  if (relay) {
    if (listener.ConnectionsFrom(peer) >= FRelay.FAllowedFrom(peer))
      return Refuse(kRelayNotPaired);
    if (!AdmitUnbound(listener, peer))
      return Refuse(kUnboundRelayCap);
  }
  return true;
}

bool TAdmission::AdmitUnbound(const TListener& listener, const TPeerAddress& peer) {
  TUnboundShares shares;
  // The oldest of each address: the nearest to its bind deadline, so the first to give way.
  std::unordered_map<TPeerAddress, TConnection*> oldest;
  for (TConnection* connection : listener.Connections()) {
    // One already on its way out holds no place.
    if (!connection->Connected() || connection->CloseRequested() || FRelay.FBound(*connection))
      continue;
    shares.Add(connection->Peer());
    TConnection*& first = oldest[connection->Peer()];
    if (first == nullptr || connection->Id() < first->Id())
      first = connection;
  }
  const TUnboundShares::TVerdict verdict = shares.Admit(peer, UnboundReserve());
  if (verdict.FEvictFrom)
    oldest.at(*verdict.FEvictFrom)->RequestClose(kClosedUnboundShare);
  return verdict.FAdmit;
}

bool TAdmission::TakeConnectTurn(const TPeerAddress& address) {
  const TTokenBucket::TTime now = FNow();
  const double burst = kConnectBurstSeconds * FConnectRate;
  return FConnectBuckets.For(address, now, FConnectRate, burst).Take(now, FConnectRate, burst);
}
