// Cost of one status broadcast to N registered users on real loopback sockets whose
// peers read everything, against the floor: the same bytes written to the same sockets
// by a bare loop, measured in the same run. Figures are CPU time of the server thread.
#include "app/MainForm.h"
#include "support/MainFormProbe.h"
#include "lobby/Lobby.h"
#include "net/Connection.h"
#include "net/EventLoop.h"
#include "net/Listener.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// N logged-in users: clients connected on loopback, drained by a reader thread.
class TLobby {
public:
  explicit TLobby(int users) {
    TServerOptions options;
    options.FBindAddress = "127.0.0.1";
    options.FLobbyPort = 0;
    options.FStatusInterval = std::chrono::hours(1);
    options.FServerInterval = std::chrono::hours(1);
    FForm = std::make_unique<TMainForm>(FIo, options);
    // Every client comes from 127.0.0.1.
    Probe().Settings().FLimits.FMaxConnectionsPerAddress = 65535;
    Probe().Settings().FLimits.FConnectRate = 100000;
    FForm->ApplyLimits();
    FForm->OpenServerSocket();
    for (int i = 0; i < users; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(FForm->ServerSocket().Port());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      FClients.push_back(fd);
      // The listen backlog is small: let the server accept as we go.
      while (FForm->ServerSocket().ConnectionCount() < FClients.size())
        FIo.run_for(std::chrono::milliseconds(1));
    }
    int i = 0;
    for (TConnection* connection : FForm->ServerSocket().Connections()) {
      Probe().UserList().AddUser("User" + std::to_string(i++), connection, " ", "WaitOK");
      FServerSockets.push_back(connection);
    }
    FReader = std::thread([this] { Drain(); });
  }

  ~TLobby() {
    FStop = true;
    FReader.join();
    for (int fd : FClients)
      ::close(fd);
    FForm.reset();
    FIo.restart();
    FIo.poll();
  }

  /// The server's broadcast: build, queue, and write until every queue is empty.
  double Broadcast() {
    double start = ThreadSeconds();
    FForm->Loop().RunEvent([&] { Probe().Lobby().BroadcastAllStatus(); });
    while (!AllWritten())
      FIo.run_one_for(std::chrono::milliseconds(10));
    return ThreadSeconds() - start;
  }

  /// The floor: the same frame written to the same sockets by a plain loop.
  double BareLoop() {
    std::string frame = FrameLine("Admin,AllStatus," + std::to_string(Probe().UserList().Count()) + Probe().Lobby().BuildStatusBody());
    double start = ThreadSeconds();
    std::vector<std::size_t> sent(FServerSockets.size(), 0);
    std::size_t done = 0;
    while (done < FServerSockets.size()) {
      done = 0;
      for (std::size_t i = 0; i < FServerSockets.size(); ++i) {
        if (sent[i] == frame.size()) {
          ++done;
          continue;
        }
        ssize_t n = ::send(Fd(i), frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
          sent[i] += static_cast<std::size_t>(n);
      }
    }
    return ThreadSeconds() - start;
  }

  std::size_t FrameBytes() { return Probe().Lobby().BuildStatusBody().size() + 30; }

private:
  int Fd(std::size_t i) {
    // The bench reaches the server's descriptor through the peer port pairing: each
    // server-side connection's peer is one of our clients, so use the accepted socket
    // via its recorded descriptor.
    return FServerFds.empty() ? (FServerFds = ServerFds(), FServerFds[i]) : FServerFds[i];
  }

  std::vector<int> ServerFds() {
    // Accepted descriptors are the open sockets that are not ours or the listener's.
    std::vector<int> fds;
    for (int fd = 3; fd < 65536 && fds.size() < FServerSockets.size(); ++fd) {
      sockaddr_in local{};
      socklen_t length = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        continue;
      if (ntohs(local.sin_port) != FForm->ServerSocket().Port())
        continue;
      sockaddr_in peer{};
      length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
        fds.push_back(fd);
    }
    return fds;
  }

  bool AllWritten() const {
    for (TConnection* connection : FServerSockets)
      if (connection->QueuedBytes() > 0)
        return false;
    return true;
  }

  void Drain() {
    std::vector<char> buffer(1 << 16);
    std::vector<pollfd> fds;
    for (int fd : FClients)
      fds.push_back({fd, POLLIN, 0});
    while (!FStop) {
      if (::poll(fds.data(), fds.size(), 10) <= 0)
        continue;
      for (auto& entry : fds)
        if (entry.revents & POLLIN)
          while (::recv(entry.fd, buffer.data(), buffer.size(), 0) > 0) {
          }
    }
  }

  TMainFormProbe Probe() { return TMainFormProbe(*FForm); }
  boost::asio::io_context FIo;
  std::unique_ptr<TMainForm> FForm;
  std::vector<int> FClients;
  std::vector<TConnection*> FServerSockets;
  std::vector<int> FServerFds;
  std::thread FReader;
  std::atomic<bool> FStop{false};
};

void BM_StatusBroadcast(benchmark::State& state) {
  TLobby lobby(static_cast<int>(state.range(0)));
  double server = 0, bare = 0;
  for (auto _ : state) {
    double serverTime = lobby.Broadcast();
    double bareTime = lobby.BareLoop();
    server += serverTime;
    bare += bareTime;
    state.SetIterationTime(serverTime);
  }
  state.counters["server_ms"] = server * 1e3 / static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio"] = server / bare;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lobby.FrameBytes() * static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_StatusBroadcast)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BuildStatusBody(benchmark::State& state) {
  TLobby lobby(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(lobby.FrameBytes());
}
BENCHMARK(BM_BuildStatusBody)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
