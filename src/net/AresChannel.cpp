#include "net/AresChannel.h"

#include <ares.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// A socket c-ares opened: the descriptor the io_context watches (c-ares keeps the right
/// to close it) and what c-ares waits for on it.
struct TAresChannel::TWatch {
  TWatch(asio::io_context& io, int fd) : FDescriptor(io), FFd(fd) {}
  asio::posix::stream_descriptor FDescriptor;
  int FFd;
  bool FWantsRead = false;
  bool FWantsWrite = false;
  /// A wait is pending.
  bool FReading = false;
  bool FWriting = false;
  /// c-ares has closed it, or is about to: a late handler leaves it alone.
  bool FClosed = false;
};

namespace {

struct TPendingReply {
  TAresChannel::TReplyHandler FOnReply;
};

struct TPendingHost {
  TAresChannel::THostHandler FOnDone;
};

void OnReply(void* arg, int status, int /*timeouts*/, unsigned char* reply, int length) {
  std::unique_ptr<TPendingReply> pending(static_cast<TPendingReply*>(arg));
  // The channel is being destroyed: nobody is left to hear of it.
  if (status == ARES_EDESTRUCTION)
    return;
  pending->FOnReply(status, reply, length);
}

void OnHost(void* arg, int status, int /*timeouts*/, hostent* host) {
  std::unique_ptr<TPendingHost> pending(static_cast<TPendingHost*>(arg));
  if (status == ARES_EDESTRUCTION)
    return;
  pending->FOnDone(status, host);
}

std::runtime_error AresError(const std::string& what, int status) {
  return std::runtime_error(what + ": " + ares_strerror(status));
}

}  // namespace

TAresChannel::TAresChannel(asio::io_context& io, const TAresOptions& options) : FIo(io), FTimer(io) {
  int status = ares_library_init(ARES_LIB_INIT_ALL);
  if (status != ARES_SUCCESS)
    throw AresError("The name resolver library did not start", status);
  ares_options settings{};
  int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  settings.sock_state_cb = &TAresChannel::OnSocketState;
  settings.sock_state_cb_data = this;
  settings.timeout = static_cast<int>(options.FTryTimeout.count());
  settings.tries = options.FTries;
  std::string lookups = options.FLookups;
  if (!lookups.empty()) {
    settings.lookups = lookups.data();
    mask |= ARES_OPT_LOOKUPS;
  }
  status = ares_init_options(&FChannel, &settings, mask);
  if (status == ARES_SUCCESS && !options.FServers.empty())
    status = ares_set_servers_ports_csv(FChannel, options.FServers.c_str());
  if (status != ARES_SUCCESS) {
    if (FChannel != nullptr)
      ares_destroy(FChannel);
    ares_library_cleanup();
    throw AresError("The name resolver could not be set up", status);
  }
}

TAresChannel::~TAresChannel() {
  FLife.reset();
  // Closes the sockets, each through OnSocketState first, which lets go of its
  // descriptor; the open queries end with ARES_EDESTRUCTION and their handlers are dropped.
  ares_destroy(FChannel);
  for (auto& [fd, watch] : FWatches) {
    watch->FClosed = true;
    watch->FDescriptor.release();
  }
  ares_library_cleanup();
}

void TAresChannel::Query(const std::string& name, int dnsClass, int type, TReplyHandler onReply) {
  auto pending = std::make_unique<TPendingReply>(TPendingReply{std::move(onReply)});
  ares_query(FChannel, name.c_str(), dnsClass, type, &OnReply, pending.release());
  ArmTimer();
}

void TAresChannel::GetHostByAddr(const in_addr& address, THostHandler onDone) {
  auto pending = std::make_unique<TPendingHost>(TPendingHost{std::move(onDone)});
  ares_gethostbyaddr(FChannel, &address, sizeof address, AF_INET, &OnHost, pending.release());
  ArmTimer();
}

void TAresChannel::CancelAll() { ares_cancel(FChannel); }

void TAresChannel::OnSocketState(void* data, int fd, int readable, int writable) {
  static_cast<TAresChannel*>(data)->WatchSocket(fd, readable != 0, writable != 0);
}

void TAresChannel::WatchSocket(int fd, bool readable, bool writable) {
  auto found = FWatches.find(fd);
  if (!readable && !writable) {
    // c-ares closes the socket right after: the descriptor lets go of it unclosed, and
    // its pending waits end as aborted.
    if (found != FWatches.end()) {
      found->second->FClosed = true;
      found->second->FDescriptor.release();
      FWatches.erase(found);
    }
    return;
  }
  if (found == FWatches.end()) {
    auto watch = std::make_shared<TWatch>(FIo, fd);
    boost::system::error_code error;
    watch->FDescriptor.assign(fd, error);
    // Unwatched, its queries still end by their time limits.
    if (error)
      return;
    found = FWatches.emplace(fd, std::move(watch)).first;
  }
  std::shared_ptr<TWatch> watch = found->second;
  watch->FWantsRead = readable;
  watch->FWantsWrite = writable;
  if (readable && !watch->FReading)
    WaitToRead(watch);
  if (writable && !watch->FWriting)
    WaitToWrite(watch);
}

// A wait finds the socket ready as it is when the wait starts (Asio re-arms the
// descriptor's events for each), so what c-ares left unread, or a socket that was
// writable all along, is seen at once.
void TAresChannel::WaitToRead(const std::shared_ptr<TWatch>& watch) {
  watch->FReading = true;
  watch->FDescriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                [this, life = std::weak_ptr<int>(FLife), watch](const boost::system::error_code& error) {
                                  if (life.expired())
                                    return;
                                  watch->FReading = false;
                                  if (watch->FClosed || error == asio::error::operation_aborted)
                                    return;
                                  Process(watch->FFd, ARES_SOCKET_BAD);
                                  if (!watch->FClosed && watch->FWantsRead && !watch->FReading)
                                    WaitToRead(watch);
                                });
}

void TAresChannel::WaitToWrite(const std::shared_ptr<TWatch>& watch) {
  watch->FWriting = true;
  watch->FDescriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                [this, life = std::weak_ptr<int>(FLife), watch](const boost::system::error_code& error) {
                                  if (life.expired())
                                    return;
                                  watch->FWriting = false;
                                  if (watch->FClosed || error == asio::error::operation_aborted || !watch->FWantsWrite)
                                    return;
                                  Process(ARES_SOCKET_BAD, watch->FFd);
                                  if (!watch->FClosed && watch->FWantsWrite && !watch->FWriting)
                                    WaitToWrite(watch);
                                });
}

void TAresChannel::Process(int readFd, int writeFd) {
  ares_process_fd(FChannel, readFd, writeFd);
  ArmTimer();
}

void TAresChannel::ArmTimer() {
  timeval wait{};
  if (ares_timeout(FChannel, nullptr, &wait) == nullptr)
    return;
  // c-ares counts whole milliseconds, rounded down: one more keeps the timer from firing
  // just before a time limit and then again at once.
  const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(wait.tv_sec) +
                   std::chrono::microseconds(wait.tv_usec) + 1ms;
  if (FTimerArmed && FTimerDue <= due)
    return;
  FTimerArmed = true;
  FTimerDue = due;
  FTimer.expires_at(due);
  FTimer.async_wait([this, life = std::weak_ptr<int>(FLife)](const boost::system::error_code& error) {
    // Aborted: an earlier time was set since, and its wait stands.
    if (life.expired() || error == asio::error::operation_aborted)
      return;
    FTimerArmed = false;
    Process(ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  });
}
