/*
 * Keeps a set of loopback clients cycling through connecting, logging in, staying and leaving. The
 * constructor prepares every client and its first due time; one thread then alternates between
 * draining readable sockets and stepping each client's state machine, where FNext is the deadline
 * of the current state. The clients are touched without a lock, so Stop joins the thread before
 * closing their sockets; only the stop flag and the two counters are atomic.
 */
#include "load/LoginChurn.h"

#include "load/LoadClient.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/// The churn's thread runs below the thread that measures the users, as attackers do.
constexpr int kChurnNice = 10;

}  // namespace

TLoginChurn::TLoginChurn(std::size_t clients, std::chrono::milliseconds stay, std::chrono::milliseconds away)
    : FStay(stay), FAway(away), FEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
  const auto start = std::chrono::steady_clock::now();
  const auto cycle = stay + away;
  for (std::size_t i = 0; i < clients; ++i) {
    TClient client;
    client.FAddress = LoopbackAddress(22, static_cast<unsigned>(i / 250), static_cast<unsigned>(i % 250 + 1));
    client.FLogin = "L" + std::to_string(TLoadClient::kFirstUserNumber + i) + ",NewUser, ,WaitOK,0,</END>\r\n";
    // With 100 clients and a 10 s cycle, client 25 is first due 2.5 s after construction, not
    // after Start.
    client.FNext = start + cycle * static_cast<long>(i) / static_cast<long>(clients);
    FClients.push_back(std::move(client));
  }
}

TLoginChurn::~TLoginChurn() {
  Stop();
  ::close(FEpoll);
}

void TLoginChurn::Start() { FThread = std::thread([this] { Run(); }); }

void TLoginChurn::Stop() {
  FStop = true;
  if (FThread.joinable())
    FThread.join();
  for (TClient& client : FClients)
    if (client.FFd >= 0) {
      ::close(client.FFd);
      client.FFd = -1;
    }
}

// Also ends failed connects, which were never added to the epoll set: the delete's error is
// ignored, and they do not count as departures.
void TLoginChurn::Leave(TClient& client, std::chrono::steady_clock::time_point now) {
  if (client.FState == TState::kIn)
    ++FDepartures;
  ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, client.FFd, nullptr);
  ::close(client.FFd);
  client.FFd = -1;
  client.FState = TState::kAway;
  client.FNext = now + FAway;
}

void TLoginChurn::Step(TClient& client, std::chrono::steady_clock::time_point now) {
  switch (client.FState) {
  case TState::kAway:
    if (now < client.FNext)
      return;
    client.FFd = StartConnect(client.FAddress, kLobbyPort);
    if (client.FFd < 0) {
      client.FNext = now + FAway;
      return;
    }
    client.FState = TState::kConnecting;
    client.FNext = now + 5s;
    return;
  case TState::kConnecting: {
    const int error = ConnectResult(client.FFd);
    if (error == EINPROGRESS && now < client.FNext)
      return;
    // A short send counts as a failure too, since no remainder is kept for later; so does a
    // connect still under way after 5 s.
    if (error != 0 || ::send(client.FFd, client.FLogin.data(), client.FLogin.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                          static_cast<ssize_t>(client.FLogin.size())) {
      Leave(client, now);
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The pointer stays valid because FClients grows only in the constructor.
    event.data.ptr = &client;
    ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, client.FFd, &event);
    ++FLogins;
    client.FState = TState::kIn;
    client.FNext = now + FStay;
    return;
  }
  case TState::kIn:
    if (now >= client.FNext)
      Leave(client, now);
    return;
  }
}

void TLoginChurn::Run() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kChurnNice);
  static char sink[64 * 1024];
  epoll_event events[256];
  while (!FStop) {
    // The 5 ms limit lets due times and FStop be checked even when no data arrives.
    const int count = ::epoll_wait(FEpoll, events, 256, 5);
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      auto& client = *static_cast<TClient*>(events[i].data.ptr);
      ssize_t n;
      while ((n = ::recv(client.FFd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
      }
      // Closed by the server: it comes back after its time away, like one that left.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        Leave(client, now);
    }
    for (TClient& client : FClients)
      Step(client, now);
  }
}
