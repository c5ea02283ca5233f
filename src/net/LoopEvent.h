#pragma once
#include "net/EventLoop.h"

#include <memory>
#include <utility>

/// The one entry for a completion handler of a session that is not a TConnection: the
/// handler runs as an event of the loop (errors reported, output flushed after it), and not
/// at all once the session's server, whose life life tracks and which the loop outlives,
/// is gone. The handler keeps what it captures (the session's self) alive until it returns.
template <class THandler>
auto LoopEvent(TEventLoop& loop, std::weak_ptr<int> life, THandler handler) {
  return [&loop, life = std::move(life), handler = std::move(handler)](auto&&... args) mutable {
    if (life.expired())
      return;
    loop.RunEvent([&] { handler(std::forward<decltype(args)>(args)...); });
  };
}
