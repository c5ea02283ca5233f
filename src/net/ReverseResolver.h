#pragma once
#include "net/ReverseAnswer.h"
#include "net/ReverseCache.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TAresChannel;

/// How a reverse resolver waits, remembers and bounds its work.
struct TReverseResolverOptions {
  /// How long a caller waits for an answer before it gets Unknown; the lookup goes on.
  std::chrono::milliseconds FWait{3000};
  /// A found name is kept this long: the name of a player's address rarely changes within
  /// an evening, and a changed one still reaches the deny-list within minutes.
  std::chrono::milliseconds FFoundTtl{std::chrono::minutes(10)};
  /// No name is kept less long: addresses without one are mostly dynamic, and asking
  /// again costs one query.
  std::chrono::milliseconds FNoNameTtl{std::chrono::minutes(5)};
  /// A failed lookup (time limit, server failure) is kept briefly: logins from an address
  /// with a broken reverse zone are answered at once and tie up no lookups, while a
  /// passing fault of the name servers soon heals.
  std::chrono::milliseconds FFailedTtl{std::chrono::seconds(30)};
  /// Addresses remembered; the oldest entry goes first.
  std::size_t FCacheCap = 4096;
  /// Queries at the name servers at once. Hostile clients from many addresses whose names
  /// never answer hold these until the lookups' own time limits.
  std::size_t FMaxInFlight = 64;
  /// Lookups waiting for one of those; past this they answer Unknown at once.
  std::size_t FMaxQueued = 256;
  /// Name servers ("127.0.0.1:5353"), empty for the system's. With its own servers the
  /// resolver asks only them; with the system's it reads the hosts file first, as the
  /// system's own lookup does.
  std::string FServers;
  /// The first try of a query waits this long, each later one twice as long as the one
  /// before; with the defaults a query fails after 6 s per name server.
  std::chrono::milliseconds FTryTimeout{2000};
  int FTries = 2;
  /// The clock the cache's expiries follow (tests set it by hand).
  std::function<std::chrono::steady_clock::time_point()> FNow = std::chrono::steady_clock::now;
};

/// Reverse lookups of IPv4 addresses on the server's own io_context, many at once, with
/// what they found (a name, or none) remembered per address for some minutes. A caller
/// waits at most FWait: a lookup still open then answers Unknown and goes on, so that a
/// later attempt from the same address finds its name in the cache.
class TReverseResolver {
public:
  /// Throws when the name resolver cannot be set up.
  TReverseResolver(boost::asio::io_context& io, TReverseResolverOptions options = {});
  /// Ends the open lookups; the handlers of those not yet answered never run.
  ~TReverseResolver();
  TReverseResolver(const TReverseResolver&) = delete;
  TReverseResolver& operator=(const TReverseResolver&) = delete;

  /// Looks up the name of an IPv4 address; anything else has no name. onDone runs
  /// once, through the io_context and never before this returns, at the latest when
  /// FWait has passed; not at all if the resolver is destroyed first.
  void Lookup(const TPeerAddress& address, TReverseHandler onDone);

  /// Callers that wait on the same address at once; more are answered Unknown at once,
  /// so that one hostile address cannot pile up waiting handlers.
  static constexpr std::size_t kMaxWaitersPerAddress = 32;

  std::size_t InFlight() const { return FRunning; }
  std::size_t Queued() const { return FQueue.size(); }
  std::size_t Cached() const { return FCache.Size(); }

private:
  struct TWaiter {
    std::uint64_t FId;
    TReverseHandler FOnDone;
  };
  /// The lookup of one address, running or waiting for a place.
  struct TQuery {
    bool FRunning = false;
    std::vector<TWaiter> FWaiters;
  };
  struct TDeadline {
    std::chrono::steady_clock::time_point FDue;
    TPeerAddress FAddress;
    std::uint64_t FWaiterId;
  };

  void Answer(TReverseHandler onDone, TReverseAnswer answer);
  bool FindInHostsFile(const TPeerAddress& address, std::string& name);
  void Start(const TPeerAddress& address);
  void OnReply(const TPeerAddress& address, int status, const unsigned char* reply, int length);
  void SchedulePump();
  void StartQueued();
  void ArmWaitTimer();
  void ExpireWaits();

  boost::asio::io_context& FIo;
  TReverseResolverOptions FOptions;
  TReverseCache FCache;
  std::unique_ptr<TAresChannel> FDns;
  /// Reads the hosts file, and only that (none with servers of our own).
  std::unique_ptr<TAresChannel> FHostsFile;
  std::unordered_map<TPeerAddress, TQuery> FQueries;
  /// Addresses whose query waits for a place, first come first.
  std::deque<TPeerAddress> FQueue;
  std::size_t FRunning = 0;
  bool FPumpPosted = false;
  /// Every caller waits the same time, so their deadlines come in the order they asked.
  std::deque<TDeadline> FDeadlines;
  boost::asio::steady_timer FWaitTimer;
  bool FWaitTimerArmed = false;
  std::uint64_t FNextWaiterId = 1;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
