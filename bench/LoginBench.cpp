// Login cost: end to end over loopback, and the parts whose cost could grow with the
// day's attempts (the access-log write) or the deny list (the match, and the list's load).
#include "access/AccessLogFile.h"
#include "access/DenyList.h"
#include "app/MainForm.h"
#include "lobby/Lobby.h"
#include "net/Listener.h"
#include "support/MainFormProbe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const TLocalTime kDay{2026, 12, 16, 12, 0, 0};

/// A fresh working directory with log/ in it, left and removed at the end.
class TBenchDir {
public:
  TBenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lobbyd-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    FPrevious = std::filesystem::current_path();
    std::filesystem::current_path(FPath);
    std::filesystem::create_directory("log");
  }
  ~TBenchDir() {
    std::filesystem::current_path(FPrevious);
    std::filesystem::remove_all(FPath);
  }

private:
  std::filesystem::path FPath, FPrevious;
};

std::vector<std::string> DenyEntries(int count) {
  std::vector<std::string> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    entries.push_back(i % 2 == 0 ? "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "."
                                 : "spammer" + std::to_string(i));
  return entries;
}

std::string AccessLine(int i) { return "12:00:00,user" + std::to_string(i) + ",192.168.10." + std::to_string(i % 250) + ","; }

int Connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connect failed");
  return fd;
}

/// The server object on 127.0.0.1 with host-name lookups off, driven by the bench's thread.
struct TBenchServer {
  TBenchServer() : FForm(FIo, Options()) {
    Probe().Settings().FDNSFlag = false;
    Probe().Settings().FSoftVersion = 1;
    // Every login comes from 127.0.0.1, as fast as the server takes them and as fast as it
    // connects, and its messages, all from that one address, are not held back either.
    Probe().Settings().FLimits.FMaxConnectionsPerAddress = 65535;
    Probe().Settings().FLimits.FLoginRate = 100000;
    Probe().Settings().FLimits.FConnectRate = 100000;
    Probe().Settings().FLimits.FMessageRate = 100000;
    FForm.ApplyLimits();
  }
  static TServerOptions Options() {
    TServerOptions options;
    options.FBindAddress = "127.0.0.1";
    options.FLobbyPort = 0;
    options.FRelayPort = 0;
    options.FClock = [] { return kDay; };
    return options;
  }
  TMainFormProbe Probe() { return TMainFormProbe(FForm); }
  boost::asio::io_context FIo;
  TMainForm FForm;
};

/// Logins per second, end to end: connect, send the login, run the server until the
/// address message has come back, close. range(0) is the number of attempts the day
/// already has, loaded from the day's file as at a restart; range(1) the deny list's
/// entries. The CPU time is the server's and the client's together (one thread).
void BM_LoginEndToEnd(benchmark::State& state) {
  TBenchDir dir;
  const int prior = static_cast<int>(state.range(0));
  {
    std::vector<std::string> lines;
    for (int i = 0; i < prior; ++i)
      lines.push_back(AccessLine(i));
    TAccessLogFile().Write(TAccessLogFile::PathFor(kDay), lines);
  }
  TBenchServer server;
  boost::asio::io_context& io = server.FIo;
  TMainForm& form = server.FForm;
  server.Probe().Lobby().SetDenyEntries(DenyEntries(static_cast<int>(state.range(1))));
  server.Probe().Lobby().LoadAccessLog();
  form.OpenServerSocket();
  const std::uint16_t port = form.ServerSocket().Port();

  int serial = 0;
  char buffer[4096];
  for (auto _ : state) {
    int fd = Connect(port);
    const std::string login = "bench" + std::to_string(serial++) + ",NewUser, ,WaitOK,0,</END>\r\n";
    if (::send(fd, login.data(), login.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(login.size()))
      throw std::runtime_error("send failed");
    std::string received;
    while (received.find("Admin,IPAddressCheck,") == std::string::npos) {
      io.poll();
      ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count > 0)
        received.append(buffer, static_cast<std::size_t>(count));
      else if (count == 0)
        throw std::runtime_error("closed by the server");
    }
    ::close(fd);
  }
  io.poll();
  if (server.Probe().Lobby().AccessLog().size() != static_cast<std::size_t>(prior) + state.iterations())
    state.SkipWithError("access list out of step");
  state.SetItemsProcessed(state.iterations());
  state.counters["day_attempts_at_end"] = static_cast<double>(server.Probe().Lobby().AccessLog().size());
}
BENCHMARK(BM_LoginEndToEnd)
    ->ArgNames({"day_attempts", "deny_entries"})
    ->Args({0, 10000})
    ->Args({99999, 10000})
    ->Args({0, 1000000})
    ->Unit(benchmark::kMicrosecond);

/// For comparison with the end-to-end login: the same socket work with no server behind
/// it. Connect, accept, the login's bytes one way and a reply of the login's size back,
/// both ends closed: what a login costs the kernel on this machine, which no server
/// code can go under.
void BM_BareConnectExchange(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen");
  const std::string login = "bench0,NewUser, ,WaitOK,0,</END>\r\n";
  const std::string reply(200, 'x');
  char buffer[4096];
  for (auto _ : state) {
    const int client = Connect(ntohs(address.sin_port));
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    int one = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::send(client, login.data(), login.size(), MSG_NOSIGNAL);
    while (::recv(server, buffer, sizeof buffer, 0) <= 0) {
    }
    ::send(server, reply.data(), reply.size(), MSG_NOSIGNAL);
    for (std::size_t got = 0; got < reply.size();)
      got += static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(client, buffer, sizeof buffer, 0)));
    ::close(client);
    ::close(server);
  }
  ::close(listener);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareConnectExchange)->Unit(benchmark::kMicrosecond);

/// The load of a range(0)-entry deny list from its file, as at start-up or the operator's
/// reload: the read, the split into entries and the matcher's build, in wall time.
void BM_DenyListFileLoad(benchmark::State& state) {
  TBenchDir dir;
  const std::vector<std::string> entries = DenyEntries(static_cast<int>(state.range(0)));
  {
    std::ofstream file("AccessDeny.txt", std::ios::binary);
    for (const std::string& entry : entries)
      file << entry << "\r\n";
  }
  TBenchServer server;
  for (auto _ : state) {
    // Each load starts from an empty list, as the first one after start-up would.
    state.PauseTiming();
    server.Probe().Lobby().SetDenyEntries({});
    state.ResumeTiming();
    server.Probe().Lobby().LoadDenyList();
  }
  // A last empty line may count as an entry of its own.
  if (server.Probe().Lobby().DenyEntries().size() < entries.size())
    state.SkipWithError("the list was not loaded whole");
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size("AccessDeny.txt")) / (1 << 20);
}
BENCHMARK(BM_DenyListFileLoad)->Arg(1000000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

/// The access-log write of one attempt when the day already has range(0) lines: an
/// append of one line however long the day has been.
void BM_AccessLogAppend(benchmark::State& state) {
  TBenchDir dir;
  const std::string path = TAccessLogFile::PathFor(kDay);
  std::vector<std::string> lines;
  for (int i = 0; i < state.range(0) - 1; ++i)
    lines.push_back(AccessLine(i));
  TAccessLogFile file;
  file.Write(path, lines);
  for (auto _ : state) {
    lines.push_back(AccessLine(static_cast<int>(lines.size())));
    file.Write(path, lines);
  }
  state.counters["lines_at_end"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_AccessLogAppend)->Arg(1)->Arg(100000)->Unit(benchmark::kMicrosecond);

/// For comparison: writing the whole list at every attempt.
void BM_AccessLogRewrite(benchmark::State& state) {
  TBenchDir dir;
  const std::string path = TAccessLogFile::PathFor(kDay);
  std::vector<std::string> lines;
  for (int i = 0; i < state.range(0); ++i)
    lines.push_back(AccessLine(i));
  TAccessLogFile file;
  for (auto _ : state) {
    file.Forget();
    file.Write(path, lines);
  }
}
BENCHMARK(BM_AccessLogRewrite)->Arg(1)->Arg(100000)->Unit(benchmark::kMicrosecond);

/// The deny test of one attempt against a 10,000-entry list that does not deny it.
void BM_DenyMatch(benchmark::State& state) {
  const std::vector<std::string> entries = DenyEntries(static_cast<int>(state.range(0)));
  const std::string line = "12:00:00,\x83\x41\x83\x8a\x83\x58,192.168.10.7,host.example";
  for (auto _ : state)
    benchmark::DoNotOptimize(IsDenied(entries, line));
}
BENCHMARK(BM_DenyMatch)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
