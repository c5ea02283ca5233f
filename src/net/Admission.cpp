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
  if (listener.ConnectionsFrom(peer.FValue) >= FMaxPerAddress) {
    ++FRefusals[kPerAddressCap];
    return false;
  }
  return true;
}
