#include "net/Connection.h"

#include "net/EventLoop.h"
#include "net/Listener.h"
#include "net/MemoryBudget.h"

#include <boost/asio/post.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace asio = boost::asio;

namespace {
const TPeerAddress kNoPeer;
constexpr int kMaxIovecs = 64;
}

TConnection::TConnection(TListener& listener, TEventLoop& loop, asio::ip::tcp::socket socket, TPeerAddress peer, std::uint64_t id)
    : FListener(listener), FLoop(loop), FSocket(std::move(socket)), FId(id), FPeer(peer) {
  boost::system::error_code ec;
  FSocket.non_blocking(true, ec);
  // Each event's output already leaves in one gathered write; Nagle would only delay it.
  FSocket.set_option(asio::ip::tcp::no_delay(true), ec);
  // A peer that vanished without a word (power cut, dropped route) is noticed within
  // about two minutes of silence, and its user leaves.
  FSocket.set_option(asio::socket_base::keep_alive(true), ec);
  const int fd = FSocket.native_handle();
  const int idle = 60, interval = 10, probes = 6;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

TConnection::~TConnection() = default;


std::size_t TConnection::ConnectionsFromItsAddress() const { return FListener.ConnectionsFrom(FPeer); }

const TPeerAddress& TConnection::Peer() const { return FConnected ? FPeer : kNoPeer; }

void TConnection::Send(TFrame frame) {
  if (!FConnected || FCloseScheduled || !frame || frame->empty())
    return;
  FQueuedBytes += frame->size();
  if (FQueue.capacity() == 0)
    FLoop.LendQueue(FQueue);
  FQueue.push_back(std::move(frame));
  if (FQueuedBytes > kMaxQueuedBytes) {
    RequestClose(kClosedQueueBound);
    return;
  }
  if (!FFlushScheduled && !FWaitingWritable) {
    FFlushScheduled = true;
    FLoop.ScheduleFlush(shared_from_this());
  }
}

void TConnection::Write(std::string_view bytes) {
  if (!FConnected || FCloseScheduled || bytes.empty())
    return;
  if (FFrontIndex == FQueue.size() && !FWaitingWritable) {
    ssize_t sent;
    do {
      sent = ::send(FSocket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      RequestClose(kClosedOnError);
      return;
    }
    if (sent > 0) {
      FListener.FBytesOut += static_cast<std::uint64_t>(sent);
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  if (!bytes.empty())
    Send(MakeFrame(std::string(bytes)));
}

void TConnection::Flush() {
  FFlushScheduled = false;
  // A close that was asked for still lets what was queued before it go out first.
  if (!FConnected || FWaitingWritable)
    return;
  while (FFrontIndex < FQueue.size()) {
    iovec vectors[kMaxIovecs];
    int count = 0;
    for (std::size_t i = FFrontIndex; i < FQueue.size() && count < kMaxIovecs; ++i, ++count) {
      const std::string& bytes = *FQueue[i];
      std::size_t skip = i == FFrontIndex ? FFrontOffset : 0;
      vectors[count].iov_base = const_cast<char*>(bytes.data() + skip);
      vectors[count].iov_len = bytes.size() - skip;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    ssize_t sent = ::sendmsg(FSocket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitWritable();
        NoteQueued();
        return;
      }
      RequestClose(kClosedOnError);
      return;
    }
    auto remaining = static_cast<std::size_t>(sent);
    FListener.FBytesOut += remaining;
    FQueuedBytes -= remaining;
    while (remaining > 0) {
      std::size_t left = FQueue[FFrontIndex]->size() - FFrontOffset;
      if (remaining >= left) {
        remaining -= left;
        FQueue[FFrontIndex++].reset();
        FFrontOffset = 0;
      } else {
        FFrontOffset += remaining;
        remaining = 0;
      }
    }
  }
  // An idle connection keeps no buffer of its own.
  FLoop.ReturnQueue(FQueue);
  FFrontIndex = 0;
  NoteQueued();
  ReleaseHeldReaders();
}

void TConnection::NoteQueued() {
  // Only what the socket would not take is told: a reader that keeps up costs nothing here.
  if (FListener.FBudget == nullptr || FQueuedNoted == FQueuedBytes)
    return;
  FQueuedNoted = FQueuedBytes;
  FListener.FBudget->Queue(*this, FQueuedBytes);
}

void TConnection::HoldReadsUntilDrained(TConnection& other) {
  if (!FConnected || !other.FConnected || other.FFrontIndex == other.FQueue.size())
    return;
  FReadsHeld = true;
  other.FHeldReaders.push_back(weak_from_this());
}

void TConnection::ReleaseHeldReaders() {
  std::vector<std::weak_ptr<TConnection>> held;
  held.swap(FHeldReaders);
  for (auto& reader : held)
    if (auto connection = reader.lock())
      connection->ResumeReads();
}

void TConnection::HoldReads() { FReadsHeldByOwner = true; }

void TConnection::ReleaseReads() {
  FReadsHeldByOwner = false;
  if (!FReadsHeld)
    ResumeReads();
}

void TConnection::ResumeReads() {
  FReadsHeld = false;
  if (FReadsHeldByOwner || !FReadDeferred || !FConnected)
    return;
  FReadDeferred = false;
  ReadAgainSoon();
}

void TConnection::ReadAgainSoon() {
  asio::post(FLoop.Context(), [self = shared_from_this()] {
    if (self->FConnected && !self->FCloseScheduled)
      self->FLoop.RunEvent([&] { self->OnReadable(); });
  });
}

void TConnection::WaitWritable() {
  FWaitingWritable = true;
  FSocket.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
    self->FWaitingWritable = false;
    if (ec || !self->FConnected)
      return;
    self->FLoop.RunEvent([&] { self->Flush(); });
  });
}

void TConnection::StartReading() {
  FSocket.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
    if (ec || !self->FConnected || self->FCloseScheduled)
      return;
    self->FLoop.RunEvent([&] { self->OnReadable(); });
  });
}

void TConnection::OnReadable() {
  if (FReadsHeldByOwner) {
    // Whatever is waiting stays in the socket; ReleaseReads looks again.
    FReadDeferred = true;
    return;
  }
  // One receive straight into the listener's buffer. A short read emptied the socket,
  // and readiness is edge-triggered, so only a full buffer needs another look.
  std::vector<char>& buffer = FListener.ReadBuffer();
  ssize_t count;
  do {
    count = ::recv(FSocket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (count < 0 && errno == EINTR);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    StartReading();
    return;
  }
  if (count <= 0) {
    FCloseCause = count == 0 ? kClosedByPeer : kClosedOnError;
    Close();
    return;
  }
  FListener.FBytesIn += static_cast<std::uint64_t>(count);
  const bool drained = static_cast<std::size_t>(count) < buffer.size();
  auto goOn = [&] {
    if (!FConnected || FCloseScheduled)
      return;
    if (FReadsHeld || FReadsHeldByOwner) {
      // Whatever is waiting stays in the socket; ResumeReads looks again.
      FReadDeferred = true;
    } else if (drained) {
      StartReading();
    } else {
      // More may be waiting: come back as a new event, behind the others ready now.
      ReadAgainSoon();
    }
  };
  try {
    if (FListener.OnRead)
      FListener.OnRead(*this, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  } catch (...) {
    // A handler's error abandons the rest of this read, not the connection: it goes
    // on reading, and the error goes on to the event loop.
    goOn();
    throw;
  }
  goOn();
}

void TConnection::RequestClose(std::string_view cause) {
  if (!FConnected || FCloseScheduled)
    return;
  FCloseScheduled = true;
  FCloseCause = cause;
  FLoop.ScheduleClose(shared_from_this());
}

void TConnection::SetDeadline(std::chrono::milliseconds after, std::string_view cause) {
  if (!FConnected)
    return;
  if (!FDeadline)
    FDeadline = std::make_unique<asio::steady_timer>(FLoop.Context());
  FDeadline->expires_after(after);
  FDeadline->async_wait([weak = weak_from_this(), cause](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || !self->FConnected)
      return;
    self->FLoop.RunEvent([&] { self->RequestClose(cause); });
  });
}

void TConnection::ClearDeadline() {
  if (FDeadline)
    FDeadline->cancel();
}

void TConnection::Close() {
  if (!FConnected)
    return;
  auto self = shared_from_this();
  Drop();
  FLoop.KeepUntilEventEnd(self);
  struct TForget {
    TConnection& Connection;
    ~TForget() {
      Connection.EndSession();
      Connection.FListener.Forget(Connection);
    }
  } forget{*this};
  if (FListener.OnDisconnect)
    FListener.OnDisconnect(*this);
}

void TConnection::Drop() {
  if (!FConnected)
    return;
  FConnected = false;
  if (FCloseCause.empty())
    FCloseCause = kClosedAsked;
  ClearDeadline();
  boost::system::error_code ec;
  FSocket.close(ec);
  std::vector<TFrame>().swap(FQueue);
  FFrontIndex = 0;
  FFrontOffset = 0;
  FQueuedBytes = 0;
  FQueuedNoted = 0;
  // Whatever the handlers still hold for it counts no more.
  FMemoryShare.Release();
  ReleaseHeldReaders();
}
