/*
 * Carries out a status post as a chain of asynchronous steps, each handler starting the next: find
 * the address, connect, send, then read until the peer closes. Pending handlers share ownership of
 * the exchange, so its owner may let go of it at any moment. Every ending except abandonment
 * passes through Finish, which lets the first outcome win and reports it once. Handlers already
 * queued by then find the finished flag set and do nothing more. The outer class keeps the current
 * exchange and clears that pointer before it calls the caller back, so a callback may start the
 * next post.
 */
#include "directory/StatusPost.h"

#include "config/Texts.h"
#include "directory/DirectoryTexts.h"
#include "directory/HeadScanner.h"
#include "net/EventLoop.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
/// The whole of a regular file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info {};
  // A directory also opens read-only without error, so the type is checked, and on the open
  // descriptor rather than the path.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  bytes.clear();
  char buffer[8192];
  while (ok) {
    // A read may return fewer bytes than asked for, so only 0 means end of file; one interrupted
    // by a signal is repeated.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      bytes.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
      break;
    else if (errno != EINTR)
      ok = false;
  }
  ::close(fd);
  return ok;
}

/// Errors that mean the directory could not be reached at all.
bool CannotConnect(const boost::system::error_code& ec) {
  // timed_out is the system's own connect timeout; the expiry of FTimer ends the exchange with a
  // different text.
  return ec == asio::error::connection_refused || ec == asio::error::host_unreachable ||
         ec == asio::error::network_unreachable || ec == asio::error::network_down ||
         ec == asio::error::timed_out || ec == asio::error::access_denied ||
         ec == boost::system::errc::address_not_available;
}

std::string SocketErrorText(const boost::system::error_code& ec) {
  return std::to_string(ec.value()) + ":" + ec.message();
}
}  // namespace

// Must already be owned by a shared_ptr when Begin runs, because the handlers capture
// shared_from_this(). FFinished never goes back to false, so an object serves a single exchange.
class TStatusPost::TExchange : public std::enable_shared_from_this<TExchange> {
public:
  TExchange(TEventLoop& loop, TPostAddress address, std::string bodyFile, std::string headFile, TPostDone onDone)
      : FLoop(loop), FAddress(std::move(address)), FBodyFile(std::move(bodyFile)), FHeadFile(std::move(headFile)),
        FOnDone(std::move(onDone)), FResolver(loop.Context()), FSocket(loop.Context()), FTimer(loop.Context()),
        FBuffer(16 * 1024) {}

  void Begin(std::chrono::milliseconds timeLimit) {
    // Armed before any other step, so one limit covers lookup, connect, send and read together.
    FTimer.expires_after(timeLimit);
    FTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec)
        self->Finish(std::string(kPostTimedOut));
    });
    // Checked before the narrowing to 16 bits below, which would turn port 65616 into 80.
    if (FAddress.FPort < 1 || FAddress.FPort > 65535)
      return FailLater(std::string(kConnectionFailed));
    if (IsDottedIPv4(FAddress.FHost)) {
      const tcp::endpoint endpoint(asio::ip::make_address_v4(FAddress.FHost), static_cast<std::uint16_t>(FAddress.FPort));
      return Connect(std::vector<tcp::endpoint>{endpoint});
    }
    // Blanks, control bytes and non-ASCII bytes name no host; asking the resolver
    // would only cost a round of queries.
    if (!IsPlausibleHostName(FAddress.FHost))
      return FailLater(std::string(kNullRemoteAddress));
    FResolver.async_resolve(tcp::v4(), FAddress.FHost, std::to_string(FAddress.FPort), tcp::resolver::numeric_service,
                            [self = shared_from_this()](boost::system::error_code ec, tcp::resolver::results_type results) {
                              if (self->FFinished)
                                return;
                              if (ec || results.empty())
                                return self->Finish(std::string(kNullRemoteAddress));
                              self->Connect(std::vector<tcp::endpoint>(results.begin(), results.end()));
                            });
  }

  /// Ends at once without a completion.
  void Abandon() {
    // Set before Release, so the handlers that the cancelling wakes find it set and stay silent.
    FFinished = true;
    FOnDone = nullptr;
    Release();
  }

private:
  // Begin runs inside Start, so calling Finish directly would run the callback before Start
  // returns. Posting defers it, and an Abandon in between still silences it.
  void FailLater(std::string text) {
    asio::post(FSocket.get_executor(), [self = shared_from_this(), text = std::move(text)] { self->Finish(text); });
  }

  void Connect(std::vector<tcp::endpoint> endpoints) {
    // Tries the endpoints in order until one accepts; if none does, ec is the error of the last
    // attempt.
    asio::async_connect(FSocket, endpoints, [self = shared_from_this()](boost::system::error_code ec, const tcp::endpoint&) {
      if (self->FFinished)
        return;
      if (ec)
        return self->Finish(CannotConnect(ec) ? std::string(kConnectionFailed) : SocketErrorText(ec));
      self->Send();
    });
  }

  void Send() {
    std::string body;
    if (!ReadWholeFile(FBodyFile, body))
      return Finish(FormatText(kCannotOpenFile, FBodyFile));
    // Kept in a member because asio::buffer only refers to the bytes, which must stay unchanged
    // until the write handler runs.
    FRequest = BuildPostRequest(FAddress, body);
    asio::async_write(FSocket, asio::buffer(FRequest), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (self->FFinished)
        return;
      if (ec)
        return self->Finish(SocketErrorText(ec));
      self->Read();
    });
  }

  void Read() {
    FSocket.async_read_some(asio::buffer(FBuffer), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      self->OnRead(ec, n);
    });
  }

  void OnRead(boost::system::error_code ec, std::size_t n) {
    if (FFinished)
      return;
    // When KeepHead returns false it has already called Finish, so no further read may start.
    if (n > 0 && !FScanner.Done() && !KeepHead(std::string_view(FBuffer.data(), n)))
      return;
    // The answer ends when the directory closes: a completed post, whatever it said.
    if (ec == asio::error::eof)
      return Finish(std::nullopt);
    // A connection reset ends here as a failure, even when the whole header has been kept.
    if (ec)
      return Finish(SocketErrorText(ec));
    Read();
  }

  /// Appends the header part of a chunk to the header file; false once the post failed.
  bool KeepHead(std::string_view chunk) {
    const std::size_t headBytes = FScanner.Feed(chunk);
    if (headBytes == 0)
      return true;
    // Opened at the first header byte, so an answer without any leaves no new file.
    if (!FHead.is_open()) {
      FHead.open(FHeadFile, std::ios::binary | std::ios::trunc);
      if (!FHead.is_open()) {
        Finish(FormatText(kCannotCreateFile, FHeadFile));
        return false;
      }
    }
    // If the header ends 300 bytes into a 1000-byte chunk, 300 are written and 700 dropped.
    FHead.write(chunk.data(), static_cast<std::streamsize>(headBytes));
    if (FScanner.Done())
      FHead.close();
    // Tested after the close, which flushes, so a write error that shows up only then is caught
    // too.
    if (!FHead) {
      Finish(FormatText(kCannotCreateFile, FHeadFile));
      return false;
    }
    return true;
  }

  void Finish(std::optional<std::string> error) {
    if (FFinished)
      return;
    FFinished = true;
    Release();
    // The owner may drop its reference in onDone; this handler's own keeps us alive.
    auto self = shared_from_this();
    // Moved to a local so the callback outlives its own call. The error it gets points into this
    // frame and must be copied to be kept.
    auto done = std::move(FOnDone);
    FOnDone = nullptr;
    FLoop.RunEvent([&] {
      if (done)
        done(error ? &*error : nullptr);
    });
  }

  void Release() {
    boost::system::error_code ignored;
    FTimer.cancel();
    FResolver.cancel();
    FSocket.close(ignored);
    if (FHead.is_open())
      FHead.close();
  }

  TEventLoop& FLoop;
  TPostAddress FAddress;
  std::string FBodyFile;
  std::string FHeadFile;
  TPostDone FOnDone;
  tcp::resolver FResolver;
  tcp::socket FSocket;
  asio::steady_timer FTimer;
  std::string FRequest;
  std::vector<char> FBuffer;
  THeadScanner FScanner;
  std::ofstream FHead;
  bool FFinished = false;
};

TStatusPost::TStatusPost(TEventLoop& loop, std::chrono::milliseconds timeLimit) : FLoop(loop), FTimeLimit(timeLimit) {}

// The exchange's callback holds a plain this; abandoning drops it, so handlers still queued cannot
// reach the destroyed object.
TStatusPost::~TStatusPost() { Abandon(); }

void TStatusPost::Start(TPostAddress address, std::string bodyFile, std::string headFile, TPostDone onDone) {
  Abandon();
  FCurrent = std::make_shared<TExchange>(FLoop, std::move(address), std::move(bodyFile), std::move(headFile),
                                         [this, onDone = std::move(onDone)](const std::string* error) {
                                           FCurrent.reset();
                                           if (onDone)
                                             onDone(error);
                                         });
  FCurrent->Begin(FTimeLimit);
}

void TStatusPost::Abandon() {
  // The local pointer keeps the exchange alive through its Abandon while Running() is already
  // false. With nothing running this does nothing.
  if (auto current = std::move(FCurrent)) {
    FCurrent.reset();
    current->Abandon();
  }
}
