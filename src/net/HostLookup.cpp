/*
 * Finds the host name of an IPv4 address with Asio's resolver, and bounds the wait for a lookup.
 * LookUpReverse runs a timer and the lookup side by side; both hold one shared TBoundedLookup, and
 * whichever reaches Finish first gives the answer. LookUpHostName builds on it and reduces the
 * answer to a name or an empty string.
 */
#include "net/HostLookup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace asio = boost::asio;

void ResolveHostName(asio::io_context& io, const std::string& address, THostNameHandler onDone) {
  boost::system::error_code error;
  auto ip = asio::ip::make_address_v4(address, error);
  if (error) {
    // Posted rather than called, so that a malformed address too is answered only after this
    // function has returned.
    asio::post(io, [onDone = std::move(onDone)] { onDone(std::string()); });
    return;
  }
  // The handler keeps the resolver alive until the answer comes.
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(io);
  resolver->async_resolve(asio::ip::tcp::endpoint(ip, 0),
                          [resolver, address, onDone = std::move(onDone)](const boost::system::error_code& error,
                                                                          const asio::ip::tcp::resolver::results_type& results) {
                            std::string name;
                            if (!error && !results.empty())
                              name = results.begin()->host_name();
                            if (name == address)
                              name.clear();
                            onDone(std::move(name));
                          });
}

namespace {

struct TBoundedLookup {
  explicit TBoundedLookup(asio::io_context& io, TReverseHandler onDone) : FTimer(io), FOnDone(std::move(onDone)) {}
  asio::steady_timer FTimer;
  TReverseHandler FOnDone;
  bool FDone = false;

  void Finish(TReverseAnswer answer) {
    // The loser of the race ends here. With a timeout of 2000 ms and a name after 2500 ms, the
    // handler gets Unknown at 2000 and the late name is dropped.
    if (FDone)
      return;
    FDone = true;
    // A wait that has already expired and sits in the queue can no longer be cancelled; FDone
    // stops that one.
    FTimer.cancel();
    // Moved out so that what the handler captured is freed on return, even while a slow lookup
    // still holds this struct.
    TReverseHandler onDone = std::move(FOnDone);
    onDone(std::move(answer));
  }
};

}  // namespace

void LookUpReverse(asio::io_context& io, const THostLookup& lookup, const std::string& address,
                   std::chrono::milliseconds timeout, TReverseHandler onDone) {
  auto state = std::make_shared<TBoundedLookup>(io, std::move(onDone));
  state->FTimer.expires_after(timeout);
  state->FTimer.async_wait([state](const boost::system::error_code& error) {
    // The cancel in Finish also brings the wait here, with an error: that is no timeout.
    if (!error)
      state->Finish(TReverseAnswer{TReverseAnswer::TKind::Unknown, {}});
  });
  // Always answer through the queue, even when a lookup answers at once, so that the
  // caller has finished its own steps first.
  (lookup ? lookup : THostLookup(ResolveHostName))(io, address, [&io, state](std::string name) {
    asio::post(io, [state, name = std::move(name)]() mutable {
      // Must be read before the next line moves the name away.
      const auto kind = name.empty() ? TReverseAnswer::TKind::NoName : TReverseAnswer::TKind::Found;
      state->Finish(TReverseAnswer{kind, std::move(name)});
    });
  });
}

void LookUpHostName(asio::io_context& io, const THostLookup& lookup, const std::string& address,
                    std::chrono::milliseconds timeout, THostNameHandler onDone) {
  LookUpReverse(io, lookup, address, timeout, [onDone = std::move(onDone)](TReverseAnswer answer) {
    onDone(answer.FKind == TReverseAnswer::TKind::Found ? std::move(answer.FName) : std::string());
  });
}
