#include "net/Admission.h"

#include "net/Listener.h"

void TAdmission::Watch(TListener& listener) {
  FListeners.push_back(&listener);
  listener.OnAdmit = [this, &listener](const TPeerAddress& peer) { return Admit(listener, peer); };
}

bool TAdmission::Admit(const TListener& listener, const TPeerAddress& peer) {
  std::size_t open = 0;
  for (const TListener* watched : FListeners)
    open += watched->ConnectionCount();
  if (open >= FMaxConnections) {
    ++FRefusals[kConnectionCap];
    return false;
  }
  if (listener.ConnectionsFrom(peer) >= FMaxPerAddress) {
    ++FRefusals[kPerAddressCap];
    return false;
  }
  if (!TakeConnectTurn(peer)) {
    ++FRefusals[kConnectRate];
    return false;
  }
  return true;
}

bool TAdmission::TakeConnectTurn(const TPeerAddress& address) {
  const TTokenBucket::TTime now = FNow();
  const double burst = kConnectBurstSeconds * FConnectRate;
  return FConnectBuckets.For(address, now, FConnectRate, burst).Take(now, FConnectRate, burst);
}
