/*
 * Opens a listening TCP socket and keeps accepting on it. Within a run of TAcceptLoop one accept
 * or one retry wait is pending at a time, and its handler starts the next. Handlers hold a weak
 * pointer to FRun and test it before they touch the loop, so Stop or destruction makes them
 * harmless.
 */
#include "net/Acceptor.h"

#include <stdexcept>
#include <string>

void OpenAcceptor(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint, int backlog,
                  std::string_view label) {
  boost::system::error_code ec;
  auto fail = [&](const char* what) {
    // Built before the close, which gets an error code of its own, so the text still tells why the
    // step failed.
    std::string text = std::string("Cannot ") + what + " " + std::string(label) + " " + std::to_string(endpoint.port()) + ": " + ec.message();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    throw std::runtime_error(text);
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec)
    fail("open");
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec)
    fail("configure");
  acceptor.bind(endpoint, ec);
  if (ec)
    fail("bind");
  acceptor.listen(backlog, ec);
  if (ec)
    fail("listen on");
}

TAcceptLoop::TAcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, std::chrono::milliseconds retry)
    : FAcceptor(acceptor), FRetryTimer(acceptor.get_executor()), FRetry(retry) {}

void TAcceptLoop::Start(TOnAccepted onAccepted, TOnFailed onFailed) {
  Stop();
  FOnAccepted = std::move(onAccepted);
  FOnFailed = std::move(onFailed);
  FRun = std::make_shared<int>(0);
  Accept();
}

void TAcceptLoop::Stop() {
  // Cancelling cannot recall a wait handler that is already queued; the expired token stops that
  // one.
  FRun.reset();
  FRetryTimer.cancel();
}

void TAcceptLoop::Accept() {
  FAcceptor.async_accept([this, run = std::weak_ptr<int>(FRun)](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
    // The token is tested first, since the loop and its members may be gone.
    if (run.expired() || !FAcceptor.is_open() || ec == boost::asio::error::operation_aborted)
      return;
    // An aborted connection is the peer's doing, so it is neither counted nor delayed: the next
    // accept starts at once.
    if (ec && ec != boost::asio::error::connection_aborted) {
      ++FFailures;
      if (FOnFailed)
        FOnFailed(ec);
      // The callback may have stopped the loop.
      if (run.expired())
        return;
      FRetryTimer.expires_after(FRetry);
      FRetryTimer.async_wait([this, run](boost::system::error_code waitError) {
        if (!waitError && !run.expired() && FAcceptor.is_open())
          Accept();
      });
      return;
    }
    if (!ec)
      FOnAccepted(std::move(socket));
    // The callback may have closed the listener, or destroyed this loop with it.
    if (!run.expired() && FAcceptor.is_open())
      Accept();
  });
}
