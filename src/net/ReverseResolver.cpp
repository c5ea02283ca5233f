/*
 * Finds the names of IPv4 peers through c-ares without blocking the loop on the network. Lookup
 * tries the cache, then joins a query already open for the address, then tries the hosts file, and
 * at last starts a DNS query or queues it. OnReply caches the result, answers the waiters and lets
 * SchedulePump fill the free place. Beside this, one timer answers Unknown to waiters whose time
 * is up. Handlers are called only through Answer, which posts them.
 */
#include "net/ReverseResolver.h"

#include "net/AresChannel.h"

#include <ares.h>
#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <boost/asio/post.hpp>
#include <netdb.h>

namespace asio = boost::asio;
using TKind = TReverseAnswer::TKind;

namespace {

/// Longest name DNS can carry.
constexpr std::size_t kMaxHostName = 253;

/// A name goes into comma-separated protocol lines and the access log: only the letters
/// of host names pass.
bool IsShowableName(const char* name) {
  if (name == nullptr)
    return false;
  const std::string_view text(name);
  if (text.empty() || text.size() > kMaxHostName)
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

// DNS keeps reverse names with the last byte first: the address 0x01020304 gives
// 4.3.2.1.in-addr.arpa.
std::string PtrName(const TPeerAddress& peer) {
  const std::uint32_t address = peer.V4();
  std::string name;
  for (int shift = 0; shift < 32; shift += 8)
    name += std::to_string((address >> shift) & 0xff) + ".";
  return name + "in-addr.arpa";
}

in_addr InAddr(const TPeerAddress& address) {
  in_addr result{};
  result.s_addr = htonl(address.V4());
  return result;
}

}  // namespace

TReverseResolver::TReverseResolver(asio::io_context& io, TReverseResolverOptions options)
    : FIo(io), FOptions(std::move(options)), FCache(FOptions.FCacheCap), FWaitTimer(io) {
  TAresOptions dns;
  dns.FServers = FOptions.FServers;
  dns.FTryTimeout = FOptions.FTryTimeout;
  dns.FTries = FOptions.FTries;
  FDns = std::make_unique<TAresChannel>(io, dns);
  if (FOptions.FServers.empty()) {
    TAresOptions hostsFile;
    // Limits this channel to the hosts file. With servers given in the options it is not made at
    // all, and FindInHostsFile finds nothing.
    hostsFile.FLookups = "f";
    FHostsFile = std::make_unique<TAresChannel>(io, hostsFile);
  }
}

TReverseResolver::~TReverseResolver() {
  // Goes first, so that handlers already posted see an expired life and do nothing. Answers posted
  // while the channels below are torn down take an empty life and are dropped as well.
  FLife.reset();
  // Before the queries their replies would reach.
  FDns.reset();
  FHostsFile.reset();
}

void TReverseResolver::Lookup(const TPeerAddress& address, TReverseHandler onDone) {
  // The lobby only ever showed the names of IPv4 peers.
  if (!address.IsV4()) {
    Answer(std::move(onDone), TReverseAnswer{TKind::NoName, {}});
    return;
  }
  if (std::optional<TReverseAnswer> cached = FCache.Find(address, FOptions.FNow())) {
    Answer(std::move(onDone), std::move(*cached));
    return;
  }
  auto query = FQueries.find(address);
  const bool starts = query == FQueries.end();
  if (starts) {
    std::string name;
    if (FindInHostsFile(address, name)) {
      TReverseAnswer answer{TKind::Found, std::move(name)};
      FCache.Store(address, answer, FOptions.FNow() + FOptions.FFoundTtl);
      Answer(std::move(onDone), std::move(answer));
      return;
    }
    // Refused only when both the places and the queue are full: with 2 in flight and 3 queued, a
    // sixth address gets Unknown at once. That answer is not cached, so a later lookup may still
    // succeed.
    if (FRunning >= FOptions.FMaxInFlight && FQueue.size() >= FOptions.FMaxQueued) {
      Answer(std::move(onDone), TReverseAnswer{TKind::Unknown, {}});
      return;
    }
    query = FQueries.emplace(address, TQuery{}).first;
  } else if (query->second.FWaiters.size() >= kMaxWaitersPerAddress) {
    Answer(std::move(onDone), TReverseAnswer{TKind::Unknown, {}});
    return;
  }
  const std::uint64_t id = FNextWaiterId++;
  query->second.FWaiters.push_back(TWaiter{id, std::move(onDone)});
  // Pushing at the back keeps the deadlines sorted only because each adds the same FWait to a
  // steady clock; waits of different lengths would need another order. The real clock is used
  // here, not FNow, because the timer runs on it.
  FDeadlines.push_back(TDeadline{std::chrono::steady_clock::now() + FOptions.FWait, address, id});
  ArmWaitTimer();
  // Last, as a query can fail inside Start and answer its waiter at once.
  if (starts) {
    // May take a freed place ahead of queued addresses when the pump has not run yet; StartQueued
    // checks the limit again.
    if (FRunning < FOptions.FMaxInFlight)
      Start(address);
    else
      FQueue.push_back(address);
  }
}

void TReverseResolver::Answer(TReverseHandler onDone, TReverseAnswer answer) {
  asio::post(FIo, [life = std::weak_ptr<int>(FLife), onDone = std::move(onDone), answer = std::move(answer)]() mutable {
    if (!life.expired())
      onDone(std::move(answer));
  });
}

bool TReverseResolver::FindInHostsFile(const TPeerAddress& address, std::string& name) {
  if (!FHostsFile)
    return false;
  bool answered = false;
  FHostsFile->GetHostByAddr(InAddr(address), [&](int status, const hostent* host) {
    answered = true;
    if (status == ARES_SUCCESS && host != nullptr && IsShowableName(host->h_name))
      name = host->h_name;
  });
  // The hosts file is read inside the call; should it ever not be, the handler must not
  // outlive the variables it writes.
  if (!answered)
    FHostsFile->CancelAll();
  // A name not fit to show counts as not found, and the lookup goes on to DNS.
  return !name.empty();
}

void TReverseResolver::Start(const TPeerAddress& address) {
  // Marked and counted before the query is sent, as a query that fails at once reaches OnReply
  // inside the call, which counts it down again.
  FQueries.at(address).FRunning = true;
  ++FRunning;
  FDns->Query(PtrName(address), ns_c_in, ns_t_ptr,
              [this, address](int status, const unsigned char* reply, int length) { OnReply(address, status, reply, length); });
}

void TReverseResolver::OnReply(const TPeerAddress& address, int status, const unsigned char* reply, int length) {
  TReverseAnswer answer{TKind::Unknown, {}};
  std::chrono::milliseconds ttl = FOptions.FFailedTtl;
  if (status == ARES_SUCCESS) {
    hostent* host = nullptr;
    const in_addr asked = InAddr(address);
    // A reply that yields no showable name is turned into ARES_ENODATA and so ends as NoName.
    // Running out of memory says nothing about the address and stays Unknown, kept for FFailedTtl.
    status = ares_parse_ptr_reply(reply, length, &asked, sizeof asked, AF_INET, &host);
    if (status == ARES_SUCCESS && IsShowableName(host->h_name))
      answer = TReverseAnswer{TKind::Found, host->h_name};
    // The server answered, but with no name fit to show (c-ares rejects some itself).
    else if (status != ARES_ENOMEM)
      status = ARES_ENODATA;
    if (host != nullptr)
      ares_free_hostent(host);
  }
  if (answer.FKind == TKind::Found)
    ttl = FOptions.FFoundTtl;
  else if (status == ARES_ENOTFOUND || status == ARES_ENODATA) {
    answer.FKind = TKind::NoName;
    ttl = FOptions.FNoNameTtl;
  }
  // Stored even when every waiter has given up, so that the next lookup of the address profits
  // from the late reply.
  FCache.Store(address, answer, FOptions.FNow() + ttl);

  auto query = FQueries.find(address);
  if (query == FQueries.end())
    return;
  std::vector<TWaiter> waiters = std::move(query->second.FWaiters);
  FQueries.erase(query);
  --FRunning;
  for (TWaiter& waiter : waiters)
    Answer(std::move(waiter.FOnDone), answer);
  // Not from inside c-ares's processing, which this may be.
  if (!FQueue.empty())
    SchedulePump();
}

void TReverseResolver::SchedulePump() {
  // One posted pump is enough for several replies, since StartQueued fills all free places.
  if (FPumpPosted)
    return;
  FPumpPosted = true;
  asio::post(FIo, [this, life = std::weak_ptr<int>(FLife)] {
    if (life.expired())
      return;
    FPumpPosted = false;
    StartQueued();
  });
}

void TReverseResolver::StartQueued() {
  while (FRunning < FOptions.FMaxInFlight && !FQueue.empty()) {
    // Copied, as Start takes a reference and the pop destroys the front element.
    const TPeerAddress address = FQueue.front();
    FQueue.pop_front();
    Start(address);
  }
}

void TReverseResolver::ArmWaitTimer() {
  // An armed timer already stands at the earliest deadline; later ones are picked up when
  // ExpireWaits arms it again.
  if (FWaitTimerArmed || FDeadlines.empty())
    return;
  FWaitTimerArmed = true;
  FWaitTimer.expires_at(FDeadlines.front().FDue);
  // The error is not needed: ExpireWaits compares with the clock itself, so waking early only arms
  // the timer again.
  FWaitTimer.async_wait([this, life = std::weak_ptr<int>(FLife)](const boost::system::error_code&) {
    if (life.expired())
      return;
    FWaitTimerArmed = false;
    ExpireWaits();
  });
}

void TReverseResolver::ExpireWaits() {
  const auto now = std::chrono::steady_clock::now();
  while (!FDeadlines.empty() && FDeadlines.front().FDue <= now) {
    const TDeadline deadline = FDeadlines.front();
    FDeadlines.pop_front();
    auto query = FQueries.find(deadline.FAddress);
    // Answered in time.
    if (query == FQueries.end())
      continue;
    auto& waiters = query->second.FWaiters;
    // The address may have been answered and asked again since, so the id decides. Without it an
    // old deadline could cut short a newer waiter.
    auto waiter = std::find_if(waiters.begin(), waiters.end(), [&](const TWaiter& w) { return w.FId == deadline.FWaiterId; });
    if (waiter == waiters.end())
      continue;
    Answer(std::move(waiter->FOnDone), TReverseAnswer{TKind::Unknown, {}});
    waiters.erase(waiter);
    // A running query goes on for the next attempt; one that never got a place is of
    // no use to anybody now.
    if (waiters.empty() && !query->second.FRunning) {
      // The queue and FQueries must lose the address together: Start would throw on a queued
      // address that has no query.
      if (auto queued = std::find(FQueue.begin(), FQueue.end(), deadline.FAddress); queued != FQueue.end())
        FQueue.erase(queued);
      FQueries.erase(query);
    }
  }
  ArmWaitTimer();
}
