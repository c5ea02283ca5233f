/*
 * Accepts connections on one port and decides which of them may hold a slot. The accept loop
 * passes each socket to Admit, which asks MakeRoom for a place, records the session in FSessions
 * and FPerAddress and starts it; a session that ends comes back through Forget. The two tables
 * must change together, because MakeRoom takes its bounds and shares from them. FSessions holds
 * the sessions weakly: their own pending handlers keep them alive.
 */
#include "http/HttpListener.h"

#include "http/HttpSession.h"
#include "net/EventLoop.h"

#include <algorithm>
#include <utility>

namespace asio = boost::asio;

THttpListener::THttpListener(TEventLoop& loop, THttpService& service, THttpOptions options, std::string label)
    : FLoop(loop),
      FService(service),
      FOptions(options),
      FLabel(std::move(label)),
      FAcceptor(loop.Context()),
      FAcceptLoop(FAcceptor, FOptions.FAcceptRetry) {}

THttpListener::~THttpListener() {
  Close();
  // A session kept by a pending handler can outlive the listener; the expired life tells it that
  // FListener is gone.
  FLife.reset();
}

void THttpListener::Open(const asio::ip::tcp::endpoint& endpoint) {
  if (Active())
    return;
  OpenAcceptor(FAcceptor, endpoint, asio::socket_base::max_listen_connections, FLabel);
  boost::system::error_code ec;
  FPort = FAcceptor.local_endpoint(ec).port();
  FAcceptLoop.Start([this](asio::ip::tcp::socket socket) { Admit(std::move(socket)); },
                    [this](const boost::system::error_code& error) {
                      // Once per spell of failures: the retries would repeat it ten times a second.
                      if (!std::exchange(FAcceptFailing, true) && OnAcceptFailed)
                        FLoop.RunEvent([&] { OnAcceptFailed(error); });
                    });
}

void THttpListener::Close() {
  FAcceptLoop.Stop();
  boost::system::error_code ec;
  FAcceptor.close(ec);
  // A session's Close does not call Forget, so both tables are emptied here, before the sessions
  // are cut.
  auto sessions = std::move(FSessions);
  FSessions.clear();
  FPerAddress.clear();
  for (auto& [raw, entry] : sessions)
    if (auto session = entry.FSession.lock())
      session->Close();
}

void THttpListener::Admit(asio::ip::tcp::socket socket) {
  FAcceptFailing = false;
  FLoop.RunEvent([&] {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    // A peer that has already gone gives no endpoint; it is dropped before MakeRoom could cut
    // another connection for it.
    if (ec || !MakeRoom(TPeerAddress::FromIp(peer.address()))) {
      socket.close(ec);
      return;
    }
    const TPeerAddress address = TPeerAddress::FromIp(peer.address());
    auto session = std::make_shared<THttpSession<THttpStream>>(*this, THttpStream(std::move(socket)), address);
    // Recorded before Start, since a session that ends gives its slot back through Forget, which
    // looks for this entry.
    FSessions.emplace(session.get(), TEntry{session, address});
    ++FPerAddress[address];
    session->Start();
  });
}

bool THttpListener::MakeRoom(const TPeerAddress& address) {
  auto heldBy = [this](const TPeerAddress& who) {
    auto found = FPerAddress.find(who);
    return found == FPerAddress.end() ? std::size_t{0} : found->second;
  };
  const std::size_t held = heldBy(address);
  const bool addressFull = held >= FOptions.FMaxPerAddress;
  if (!addressFull && FSessions.size() < FOptions.FMaxSessions)
    return true;
  // Who gives way: the address itself when it is at its own bound; else, for a newcomer
  // below an equal share, the address holding the most, when that holds more than one.
  TPeerAddress loser = address;
  if (!addressFull) {
    const std::size_t holders = FPerAddress.size() + (held == 0 ? 1 : 0);
    auto most = std::max_element(FPerAddress.begin(), FPerAddress.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // With 32 slots held by four addresses at 8 each, a newcomer from a fifth has a share of 32 /
    // 5 = 6; holding none, it may take a slot from an address with 8. Were the largest holder at
    // held + 1 or less, the move would at best swap the two counts.
    if (held >= FOptions.FMaxSessions / holders || most == FPerAddress.end() || most->second <= held + 1)
      return false;
    loser = most->first;
  }
  // Its connection whose answer is held back, else the one that has waited longest for
  // its client, once that wait is long enough; never one the server answers.
  using TWait = THttpSessionBase::TWait;
  const auto now = std::chrono::steady_clock::now();
  std::shared_ptr<THttpSessionBase> victim;
  auto better = [&](const THttpSessionBase& a, const THttpSessionBase& b) {
    if ((a.Wait() == TWait::kHeld) != (b.Wait() == TWait::kHeld))
      return a.Wait() == TWait::kHeld;
    return a.Since() < b.Since();
  };
  for (auto& [raw, entry] : FSessions) {
    auto session = entry.FSession.lock();
    if (!session || entry.FAddress != loser || session->Wait() == TWait::kServer)
      continue;
    if (session->Wait() == TWait::kClient && now - session->Since() < FOptions.FEvictAfter)
      continue;
    if (!victim || better(*session, *victim))
      victim = session;
  }
  if (!victim)
    return false;
  // End calls Forget, which erases from FSessions, so it has to wait until the loop over that map
  // is done.
  victim->End();
  return true;
}

void THttpListener::Forget(THttpSessionBase& session) {
  auto entry = FSessions.find(&session);
  if (entry == FSessions.end())
    return;
  auto count = FPerAddress.find(entry->second.FAddress);
  // An address at zero loses its entry, since MakeRoom takes the map's size as the number of
  // holders.
  if (count != FPerAddress.end() && --count->second == 0)
    FPerAddress.erase(count);
  FSessions.erase(entry);
}
