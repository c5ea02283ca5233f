#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

struct ares_channeldata;
struct hostent;
struct in_addr;

/// How a channel is set up.
struct TAresOptions {
  /// Name servers as "address:port,...", empty for the system's.
  std::string FServers;
  /// Where address lookups look, in order ("b" the name servers, "f" the hosts file);
  /// empty for the system's.
  std::string FLookups;
  /// The first try of a query waits this long for its answer; each later round waits
  /// twice as long as the one before.
  std::chrono::milliseconds FTryTimeout{2000};
  /// Tries of a query, each to every server in turn, before it fails.
  int FTries = 2;
};

/// A c-ares channel driven by an io_context, with no thread of its own: the io_context
/// watches the sockets the channel opens, and one timer runs its retries and time
/// limits. Every handler runs on the io_context's thread.
class TAresChannel {
public:
  /// Receives c-ares's status and, on success, the bytes of the reply.
  using TReplyHandler = std::function<void(int status, const unsigned char* reply, int length)>;
  /// Receives c-ares's status and, on success, the host found.
  using THostHandler = std::function<void(int status, const hostent* host)>;

  /// Throws when c-ares cannot set the channel up.
  TAresChannel(boost::asio::io_context& io, const TAresOptions& options);
  /// Closes the channel's sockets; the handlers of queries still open never run.
  ~TAresChannel();
  TAresChannel(const TAresChannel&) = delete;
  TAresChannel& operator=(const TAresChannel&) = delete;

  /// Sends a query. onReply runs once, from the io_context, or inside this call when
  /// c-ares fails the query at once. onReply must not throw or use this channel.
  void Query(const std::string& name, int dnsClass, int type, TReplyHandler onReply);
  /// Looks address up where the channel's lookups say; a channel that only reads the
  /// hosts file answers inside this call. The same rules as Query for onDone.
  void GetHostByAddr(const in_addr& address, THostHandler onDone);
  /// Ends every open query now, its handler getting ARES_ECANCELLED inside this call.
  void CancelAll();

private:
  struct TWatch;

  static void OnSocketState(void* data, int fd, int readable, int writable);
  void WatchSocket(int fd, bool readable, bool writable);
  void WaitToRead(const std::shared_ptr<TWatch>& watch);
  void WaitToWrite(const std::shared_ptr<TWatch>& watch);
  void Process(int readFd, int writeFd);
  void ArmTimer();

  boost::asio::io_context& FIo;
  ares_channeldata* FChannel = nullptr;
  std::unordered_map<int, std::shared_ptr<TWatch>> FWatches;
  boost::asio::steady_timer FTimer;
  bool FTimerArmed = false;
  std::chrono::steady_clock::time_point FTimerDue;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
