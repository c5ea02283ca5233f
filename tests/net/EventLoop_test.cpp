#include "support/ServerFixture.h"

#include "net/Connection.h"
#include "net/EventLoop.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace {

// A pass over more connections than one stretch lets an event that became ready in the
// meantime run before the rest: its output joins the connections not yet written, the
// others get it in the next round, and every connection still gets everything once, in
// order.
TEST(EventLoop, ALongPassLetsReadyEventsInAndEveryoneGetsAllInOrder) {
  TServerFixture server;
  server.OpenListeners();
  constexpr std::size_t kClients = 2 * TEventLoop::kPassStretch + 44;
  std::vector<std::unique_ptr<TTestClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i)
    clients.push_back(std::make_unique<TTestClient>(server, server.LobbyPort()));

  std::size_t stillQueuedWhenTheEventRan = 0;
  server.RunEvent([&] {
    for (auto& client : clients)
      client->ServerSide()->Send("one\r\n");
  });
  // Ready behind the pass that the event above scheduled.
  boost::asio::post(server.FIo, [&] {
    server.RunEvent([&] {
      for (auto& client : clients) {
        stillQueuedWhenTheEventRan += client->ServerSide()->QueuedBytes() > 0;
        client->ServerSide()->Send("two\r\n");
      }
    });
  });
  for (auto& client : clients)
    EXPECT_EQ(client->ReadRaw(10), "one\r\ntwo\r\n");
  EXPECT_EQ(stillQueuedWhenTheEventRan, kClients - TEventLoop::kPassStretch);
}

}  // namespace
