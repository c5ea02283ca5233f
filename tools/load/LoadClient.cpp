/*
 * Starts a private copy of the lobby server, plays many of its clients over loopback TCP and
 * measures latency, CPU time, memory and throughput. The constructor of TLobbyRun returns once the
 * relay port accepts; clients then connect, send with SendText and are read through Drain, which
 * cuts the byte stream into lines that HandleLine counts and times. Sockets are non-blocking, and
 * Drain returning false means the connection has ended, which Poll and ReadPrompt turn into an
 * exception. Epoll entries hold raw client pointers, so a registered client must stay at its
 * address. The functions at the end run the same kind of traffic over plain sockets, as a
 * yardstick.
 */
#include "load/LoadClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Chat lines carry this number as text and HandleLine subtracts it from a later reading, so both
// ends must use the steady clock of one machine.
std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes the values by copy because the selection below reorders them. No values give 0, and
// fraction must lie within 0 to 1 for the index to stay inside the vector.
double Percentile(std::vector<double> values, double fraction) {
  if (values.empty())
    return 0;
  // Rounds down: for 100 values and 0.99 it is 0.99 * 99 = 98.01, so index 98, the second largest.
  auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// CPU time is user plus system over all threads of the tool. ru_maxrss is the peak in KiB, so this
// memory figure never falls, unlike the current one that ServerUsage reads.
TUsage ToolUsage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6,
          static_cast<std::uint64_t>(usage.ru_maxrss) * 1024};
}

// Lifts the soft limit to the hard one, which needs no privilege. A child inherits its limits at
// fork, so a server started afterwards runs with the raised one too.
void RaiseDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t DescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Expects host byte order, highest byte first: 0x7F030001 becomes 127.3.0.1.
std::string AddressText(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) + "." + std::to_string(address >> 8 & 255) + "." +
         std::to_string(address & 255);
}

// Returns while the handshake may still be under way; ConnectResult tells how it ended. On failure
// it returns -1 with the reason in errno, and no descriptor is left open.
int StartConnect(std::uint32_t source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The port is chosen at connect, per destination: one source address can then hold
  // far more connections than it has ports to bind.
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  // The source port stays 0, which leaves its choice to the kernel.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    // The close may overwrite errno, and ConnectFrom builds its message from it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Asks without waiting. A socket that is not yet writable is still connecting; a failed one gets
// past the poll as well, since poll reports errors unasked. 0 means connected.
int ConnectResult(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  if (::poll(&entry, 1, 0) <= 0)
    return EINPROGRESS;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

namespace {

/// As much as lobbyd's relay reads at once.
constexpr std::size_t TBareRelayBufferBytes = 256 * 1024;

// Connects while the socket still blocks, so the caller gets a finished connection or -1. It turns
// non-blocking only afterwards, as SendText and Drain need: they take EAGAIN as the sign to wait
// or stop.
int ConnectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// Waits at most 100 ms and does not say whether the event came, so callers must try again and keep
// their own deadline.
void WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  ::poll(&entry, 1, 100);
}

}  // namespace

TLoadClient TLoadClient::Connect(std::uint16_t port) {
  int fd = ConnectTo(port);
  if (fd < 0)
    throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": " + std::strerror(errno));
  return TLoadClient(fd);
}

// Waits for the handshake in up to 100 steps of 100 ms, about 10 s. If it is still pending then,
// error is still EINPROGRESS and is thrown like a refusal.
TLoadClient TLoadClient::ConnectFrom(std::uint32_t source, std::uint16_t port) {
  int fd = StartConnect(source, port);
  int error = fd < 0 ? errno : EINPROGRESS;
  for (int i = 0; i < 100 && error == EINPROGRESS; ++i) {
    WaitFor(fd, POLLOUT);
    error = ConnectResult(fd);
  }
  if (error != 0) {
    if (fd >= 0)
      ::close(fd);
    throw std::runtime_error("cannot connect from " + AddressText(source) + " to port " + std::to_string(port) + ": " +
                             std::strerror(error));
  }
  return TLoadClient(fd);
}

// Makes a connected pair without the server: the first client is the connecting end, the second
// the accepted one. The listener is bound to port 0, and getsockname reads back the port the
// kernel chose.
std::pair<TLoadClient, TLoadClient> TLoadClient::Pair() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Connecting before accepting does not deadlock in one thread, because the kernel completes the
  // handshake into the listen queue.
  int a = ConnectTo(ntohs(address.sin_port));
  int b = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  // ConnectTo has set these options on its own end; an accepted socket does not inherit O_NONBLOCK
  // on Linux, so this end needs them set here.
  int one = 1;
  ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(b, F_SETFL, O_NONBLOCK);
  return {TLoadClient(a), TLoadClient(b)};
}

// Carries over only the descriptor and the name; counters, flags and a half-read line start
// afresh. Move a client only before it has read or been registered. The source is left with -1, so
// its destructor closes nothing.
TLoadClient::TLoadClient(TLoadClient&& other) noexcept : FFd(std::exchange(other.FFd, -1)), FName(std::move(other.FName)) {}

TLoadClient::~TLoadClient() {
  if (FFd >= 0)
    ::close(FFd);
}

// Sends the whole text or throws. The 10 s cover the whole call, not each piece. As it may call
// Drain while waiting, the counters and latencies of this client can change during a send.
void TLoadClient::SendText(std::string_view text) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!text.empty()) {
    ssize_t n = ::send(FFd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("send stalled for 10 s");
      // Our own peer may be waiting for us to read: keep reading while we wait.
      Drain();
      WaitFor(FFd, POLLOUT);
    } else {
      throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
    }
  }
}

// Behaves like recv, including errno, which Drain examines. With FStampArrivals set it also leaves
// the kernel's arrival time in FArrivalNanos, where 0 means there is no stamp.
ssize_t TLoadClient::Receive(char* buffer, std::size_t size) {
  if (!FStampArrivals)
    return ::recv(FFd, buffer, size, 0);
  // The option is switched on at the first read, so a caller may set FStampArrivals after
  // connecting.
  if (!FStampsOn) {
    const int on = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    FStampsOn = true;
  }
  iovec vector{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(FFd, &message, 0);
  // For TCP the stamp is the arrival of the last segment the read took: for the lines
  // of earlier segments it is late, never early.
  FArrivalNanos = 0;
  // The control buffer holds nothing valid after a failed read, hence the test of n before the
  // first header is looked at.
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); n > 0 && c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
      continue;
    timespec stamp;
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    // The stamp is on the real-time clock; the lines carry the steady clock.
    timespec real, steady;
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &steady);
    const auto nanos = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    // Keeps the stamp's distance from now and moves it to the other clock: a stamp of 999.995 s
    // read at 1000 s real time and 50 s steady time becomes 49.995 s.
    FArrivalNanos = nanos(stamp) - nanos(real) + nanos(steady);
  }
  return n;
}

// Reads until the socket is empty and returns true, or false when the peer has closed or the read
// failed. A line may be spread over several reads and several calls: FHead and FLineLength carry
// the unfinished part.
bool TLoadClient::Drain() {
  // Shared by all clients, which keeps each of them small but means Drain must not run in two
  // threads at once. Nothing in it is needed after the call.
  static char buffer[1 << 16];
  for (;;) {
    ssize_t n = Receive(buffer, sizeof buffer);
    if (n == 0)
      return false;
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK;
    FBytes += static_cast<std::uint64_t>(n);
    // A short read took everything there was; epoll reports the socket again if more came.
    const bool drained = static_cast<std::size_t>(n) < sizeof buffer;
    const char* p = buffer;
    const char* end = buffer + n;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      // The line feed counts as part of the line, so lengths add up to the bytes received.
      const char* stop = lf ? lf + 1 : end;
      const auto length = static_cast<std::size_t>(stop - p);
      if (lf && FLineLength == 0) {
        // A whole line in the buffer: looked at where it lies.
        HandleLine(std::string_view(p, std::min<std::size_t>(length, kHeadBytes)), length);
      } else {
        // Only the first kHeadBytes are stored, while FLineLength counts everything: pieces of 30
        // and 50 bytes make a length of 80. The inner min keeps the unsigned subtraction from
        // wrapping.
        FHead.append(p, std::min(length, kHeadBytes - std::min(kHeadBytes, FHead.size())));
        FLineLength += length;
        if (lf) {
          // FHead must be cleared after the call, since HandleLine gets a view into it.
          HandleLine(FHead, FLineLength);
          FHead.clear();
          FLineLength = 0;
        }
      }
      p = stop;
    }
    if (drained)
      return true;
  }
}

// head is at most the first kHeadBytes of the line, length its full size. Names fill positions 0
// to 5 and the word 6 to 17, so the chat text begins at 18 and the digits after its opening quote
// and t at 20.
void TLoadClient::HandleLine(std::string_view head, std::uint64_t length) {
  ++FLines;
  // User names are "U" and five digits, so a chat line has its word at a fixed place.
  if (head.size() > 20 && head.compare(6, 12, ",ServerChat,") == 0) {
    ++FChatLines;
    // Counts per sender only if the caller has sized FChatFrom. User kFirstUserNumber + 3 goes to
    // slot 3; the lower bound is tested first so that the unsigned subtraction cannot wrap.
    if (!FChatFrom.empty() && head[0] == 'U') {
      unsigned number = 0;
      std::from_chars(head.data() + 1, head.data() + 6, number);
      if (number >= kFirstUserNumber && number - kFirstUserNumber < FChatFrom.size())
        ++FChatFrom[number - kFirstUserNumber];
    }
    // The user's own line has come back from the server, so one fewer is under way. Only a name of
    // exactly six characters can match.
    if (head.compare(0, 6, FName) == 0)
      --FInFlight;
    if (FParseChat && head.compare(18, 2, "\"t") == 0) {
      std::int64_t sentAt = 0;
      std::from_chars(head.data() + 20, head.data() + head.size(), sentAt);
      // This latency includes the time the line lay in the socket until the tool read it; the
      // arrival latency below leaves that out.
      FLatencies.push_back(static_cast<double>(NowNanos() - sentAt) * 1e-9);
      if (FArrivalNanos != 0)
        FArrivalLatencies.push_back(static_cast<double>(FArrivalNanos - sentAt) * 1e-9);
    }
  } else if (head.starts_with("Admin,IPAddressCheck,")) {
    FSawAddressCheck = true;
  } else if (head.starts_with("Admin,UpdateStatus,")) {
    FSawUpdate = true;
    FListBytes += length;
    // 19 is the length of the prefix just matched, so the rest begins at the count; for AllStatus
    // it is 16.
    ReadStatusCount(head.substr(19));
  } else if (head.starts_with("Admin,AllStatus,")) {
    FLastStatusBytes = length;
    FListBytes += length;
    ReadStatusCount(head.substr(16));
  }
}

// Takes the number at the start of rest, up to the first character that is no digit. Without one,
// the previous count stays.
void TLoadClient::ReadStatusCount(std::string_view rest) {
  long count = -1;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), count).ec == std::errc())
    FLastStatusCount = count;
}

// Gives the server a temporary directory of its own with a copy of the binary, its settings and a
// log folder, starts it there and returns when it accepts connections. extraSettings are appended
// after the three fixed lines, so they need their own line ends.
TLobbyRun::TLobbyRun(const std::string& binary, const std::string& extraSettings, const std::string& denyList) {
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  std::string pattern = (fs::temp_directory_path() / "lobbyd-load-XXXXXX").string();
  FDir = ::mkdtemp(pattern.data());
  fs::copy_file(binary, fs::path(FDir) / "lobbyd");
  fs::create_directory(fs::path(FDir) / "log");
  std::ofstream(fs::path(FDir) / "lobbyd.ini", std::ios::binary) << "SoftVersion=1\r\nDNSFlag=False\r\nCharLimit=0\r\n" << extraSettings;
  if (!denyList.empty())
    std::ofstream(fs::path(FDir) / "AccessDeny.txt", std::ios::binary) << denyList;
  // This connection has to fail: a server already on the port would receive the clients meant for
  // the one started here.
  int probe = ConnectTo(kLobbyPort);
  if (probe >= 0) {
    ::close(probe);
    throw std::runtime_error("port 5722 is already in use");
  }
  // LOADTOOL_SERVER_CPU=N gives the server CPU N to itself and the tool the others, so on
  // a small machine the tool's own threads do not take the server's turns or delay the
  // timestamps it measures.
  const char* serverCpu = std::getenv("LOADTOOL_SERVER_CPU");
  // Worked out before the fork, so a bad setting throws in the tool with no child to clean up.
  // With N=1 on four CPUs the server gets CPU 1 and the tool 0, 2 and 3.
  cpu_set_t serverSet, toolSet;
  CPU_ZERO(&serverSet);
  CPU_ZERO(&toolSet);
  if (serverCpu != nullptr) {
    const int cpu = std::atoi(serverCpu);
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (cpu < 0 || cpu >= cpus || cpus < 2)
      throw std::runtime_error("LOADTOOL_SERVER_CPU names no CPU the tool could leave to the server");
    CPU_SET(cpu, &serverSet);
    for (int other = 0; other < cpus; ++other)
      if (other != cpu)
        CPU_SET(other, &toolSet);
  }
  FPid = ::fork();
  if (FPid == 0) {
    // A tool that is killed (or whose output pipe closes) takes its server with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The CPU choice survives exec, so setting it here binds the server from its first
    // instruction.
    if (serverCpu != nullptr)
      ::sched_setaffinity(0, sizeof serverSet, &serverSet);
    // The relative names below, and those the server opens itself, then resolve inside FDir.
    if (::chdir(FDir.c_str()) != 0)
      _exit(127);
    if (!std::freopen("stdout.txt", "w", stdout) || !std::freopen("stderr.txt", "w", stderr))
      _exit(127);
    ::execl("./lobbyd", "lobbyd", static_cast<char*>(nullptr));
    // Reached only if exec failed. _exit skips the exit handlers and the buffered output copied
    // from the tool, which would otherwise run or be written twice.
    _exit(127);
  }
  if (serverCpu != nullptr)
    ::sched_setaffinity(0, sizeof toolSet, &toolSet);
  FEpoll = ::epoll_create1(0);
  // Up to 500 tries 10 ms apart, about 5 s. Only the relay port is asked, so the lobby port has to
  // be listening by then as well.
  for (int i = 0; i < 500; ++i) {
    int fd = ConnectTo(kRelayPort);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("lobbyd did not start listening");
}

TLobbyRun::~TLobbyRun() {
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    // waitpid returns 0 as long as the server runs. It gets 300 steps of 10 ms, about 3 s, to end
    // by itself before SIGKILL, and must be gone before its directory is removed.
    for (int i = 0; i < 300 && ::waitpid(FPid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(10ms);
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  if (FEpoll >= 0)
    ::close(FEpoll);
  if (FPromptEpoll >= 0)
    ::close(FPromptEpoll);
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(FDir, ec);
}

// Skips clients already in the set, so Poll can call it each time and pick up newcomers. The set
// stores the object's address, not the descriptor, so the client must outlive its registration.
void TLobbyRun::Register(std::vector<std::unique_ptr<TLoadClient>>& clients) {
  for (auto& client : clients) {
    if (!client->FRegistered) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = client.get();
      ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, client->FFd, &event);
      client->FRegistered = true;
    }
  }
}

// Puts the calling thread on CPU 1 and the server on CPU 0; threads started later by either
// inherit this. With a single CPU nothing changes.
void TLobbyRun::SeparateCpus() const {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2)
    return;
  cpu_set_t tool, server;
  CPU_ZERO(&tool);
  CPU_ZERO(&server);
  CPU_SET(1, &tool);
  CPU_SET(0, &server);
  ::sched_setaffinity(0, sizeof tool, &tool);
  ::sched_setaffinity(FPid, sizeof server, &server);
}

// Counts the entries of the server's fd directory in /proc. If the process is gone or the
// directory cannot be read, the result is 0.
std::size_t TLobbyRun::ServerDescriptors() const {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator entry("/proc/" + std::to_string(FPid) + "/fd", ec), end; !ec && entry != end; entry.increment(ec))
    ++count;
  return count;
}

std::uint64_t TLobbyRun::ServerDescriptorLimit() const {
  std::ifstream limits("/proc/" + std::to_string(FPid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max open files")) {
      std::uint64_t soft = 0;
      // The soft limit is the first number on the line, before the hard one: 1024 and 4096 give
      // 1024.
      const std::size_t at = line.find_first_of("0123456789");
      if (at != std::string::npos)
        std::from_chars(line.data() + at, line.data() + line.size(), soft);
      return soft;
    }
  }
  return 0;
}

// Empty while the server runs; otherwise tells how it ended. With WNOHANG a running child leaves
// si_pid at the 0 set above, which is how the two are told apart.
std::string TLobbyRun::ServerEnd() const {
  siginfo_t info{};
  // WNOWAIT leaves the process for the destructor to reap, so its PID cannot be reused
  // under us.
  if (::waitid(P_PID, static_cast<id_t>(FPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
    return "";
  if (info.si_code == CLD_EXITED)
    return "exited with status " + std::to_string(info.si_status);
  return "killed by signal " + std::to_string(info.si_status);
}

std::string TLobbyRun::ServerLog() const {
  std::ifstream log(fs::path(FDir) / "stderr.txt", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

// The first number in schedstat is the time spent on a CPU in nanoseconds, much finer than the
// clock ticks of ServerUsage, but it covers the main thread only.
double TLobbyRun::ServerRunSeconds() const {
  std::ifstream schedstat("/proc/" + std::to_string(FPid) + "/schedstat");
  std::uint64_t nanos = 0;
  schedstat >> nanos;
  return static_cast<double>(nanos) * 1e-9;
}

// CPU time of all the server's threads and its current resident memory. Figures that cannot be
// found, as after the process has gone, keep their initial value.
TUsage TLobbyRun::ServerUsage() const {
  TUsage usage;
  std::ifstream stat("/proc/" + std::to_string(FPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which ends with ')'): utime is the 14th, stime the 15th.
  std::size_t at = text.rfind(')');
  if (at != std::string::npos) {
    // The list starts at the 3rd field, so the 14th and 15th are at 11 and 12. The command name
    // may itself contain blanks or brackets, hence the search for the last bracket. 250 ticks at
    // 100 a second make 2.5 s.
    std::vector<std::string> fields;
    std::size_t start = at + 2;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      fields.push_back(text.substr(start, end - start));
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    if (fields.size() > 12)
      usage.FCpuSeconds = static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:"))
      usage.FRssBytes = std::stoull(line.substr(6)) * 1024;
  return usage;
}

// Reads all clients until condition holds or the time is up, and returns whether it holds. It is
// tested before every wait and once more at the end, so lines read in the last round still count.
// A connection closed by the server throws.
bool TLobbyRun::Poll(std::vector<std::unique_ptr<TLoadClient>>& clients, std::chrono::milliseconds timeout,
                     const std::function<bool()>& condition) {
  Register(clients);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  epoll_event events[256];
  do {
    if (condition())
      return true;
    // Past the deadline the remainder is negative, which epoll_wait would take as waiting forever.
    // The upper bound of 10 ms gets condition tested regularly even when nothing arrives.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    int count = ::epoll_wait(FEpoll, events, 256, static_cast<int>(std::clamp<long long>(left, 0, 10)));
    for (int i = 0; i < count; ++i)
      if (!static_cast<TLoadClient*>(events[i].data.ptr)->Drain())
        throw std::runtime_error("the server closed a client connection");
  } while (std::chrono::steady_clock::now() < deadline);
  return condition();
}

// From here until EndPromptReading only the prompt clients are read, through ReadPrompt; what the
// others receive stays in their socket buffers. Poll must not be called in between, because it
// would register them all again.
void TLobbyRun::BeginPromptReading(std::vector<std::unique_ptr<TLoadClient>>& clients, const std::vector<TLoadClient*>& prompt) {
  // The others leave every epoll set: a socket nobody waits on costs the server's write
  // no wake-up, as a remote client's never does.
  for (auto& client : clients) {
    if (client->FRegistered)
      ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, client->FFd, nullptr);
    client->FRegistered = false;
  }
  FPromptEpoll = ::epoll_create1(0);
  for (TLoadClient* client : prompt) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = client;
    ::epoll_ctl(FPromptEpoll, EPOLL_CTL_ADD, client->FFd, &event);
  }
}

// Never waits, so it can be called between timed steps. A full batch of 1024 may mean more are
// ready, so it asks again.
void TLobbyRun::ReadPrompt() {
  epoll_event events[1024];
  int count;
  do {
    count = ::epoll_wait(FPromptEpoll, events, 1024, 0);
    for (int i = 0; i < count; ++i)
      if (!static_cast<TLoadClient*>(events[i].data.ptr)->Drain())
        throw std::runtime_error("the server closed a client connection");
  } while (count == 1024);
}

// Epoll is level-triggered here, so whatever piled up for the other clients is reported at the
// next Poll.
void TLobbyRun::EndPromptReading(std::vector<std::unique_ptr<TLoadClient>>& clients) {
  ::close(FPromptEpoll);
  FPromptEpoll = -1;
  Register(clients);
}

namespace {

// Copies in both directions between two sockets until either side ends, then closes both. One
// thread with one buffer does it all, with no protocol or bookkeeping.
void CopyLoop(int a, int b) {
  // On lobbyd's CPU (see SeparateCpus).
  if (::sysconf(_SC_NPROCESSORS_ONLN) >= 2) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    ::sched_setaffinity(0, sizeof cpus, &cpus);
  }
  int epoll = ::epoll_create1(0);
  for (int fd : {a, b}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  }
  std::vector<char> buffer(TBareRelayBufferBytes);
  for (bool open = true; open;) {
    epoll_event events[2];
    int count = ::epoll_wait(epoll, events, 2, 1000);
    for (int i = 0; i < count && open; ++i) {
      const int from = events[i].data.fd, to = from == a ? b : a;
      ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        open = false;
        break;
      }
      // Everything read is passed on before the next read, so the buffer can be reused, and a slow
      // receiver holds up both directions. After an EAGAIN n is negative and the loop is skipped.
      for (ssize_t sent = 0; n > 0 && sent < n && open;) {
        ssize_t m = ::send(to, buffer.data() + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (m > 0)
          sent += m;
        else if (m < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
          WaitFor(to, POLLOUT);
        else
          open = false;
      }
    }
  }
  ::close(epoll);
  ::close(a);
  ::close(b);
}

}  // namespace

// Bytes written to FA go through relayA and relayB to FB, and back the same way. The descriptors
// are taken out of the local clients, whose destructors would otherwise close them under the
// thread.
TBareRelay::TBareRelay() {
  auto [a, relayA] = TLoadClient::Pair();
  auto [b, relayB] = TLoadClient::Pair();
  FA = std::make_unique<TLoadClient>(std::move(a));
  FB = std::make_unique<TLoadClient>(std::move(b));
  // The loop owns its two ends from here.
  FThread = std::thread(CopyLoop, std::exchange(relayA.FFd, -1), std::exchange(relayB.FFd, -1));
}

TBareRelay::~TBareRelay() {
  // The loop ends at the end of the stream.
  ::shutdown(FA->FFd, SHUT_RDWR);
  ::shutdown(FB->FFd, SHUT_RDWR);
  // The thread must have ended before its std::thread member is destroyed, or the program would
  // terminate.
  FThread.join();
}

// Plays writer and reader in one thread: fills the socket until it takes no more, then empties the
// other end. written grows by whole chunks, so 100 bytes in chunks of 64 send 128; bytes should be
// a multiple of chunk if the pair is used again. chunk must not be 0.
double StreamSeconds(TLoadClient& writer, TLoadClient& reader, std::uint64_t bytes, std::size_t chunk) {
  std::vector<char> data(chunk, 'x'), sink(1 << 20);
  std::uint64_t written = 0, received = 0;
  std::size_t offset = 0;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + 120s;
  while (received < bytes) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("stream stalled");
    bool progress = false;
    while (written < bytes) {
      ssize_t n = ::send(writer.FFd, data.data() + offset, chunk - offset, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      offset += static_cast<std::size_t>(n);
      if (offset == chunk) {
        offset = 0;
        written += chunk;
      }
      progress = true;
    }
    for (;;) {
      ssize_t n = ::recv(reader.FFd, sink.data(), sink.size(), 0);
      if (n <= 0)
        break;
      received += static_cast<std::uint64_t>(n);
      progress = true;
    }
    if (!progress) {
      // Once everything is written the writer asks for no event; being writable, it would end each
      // poll at once and make the loop spin.
      pollfd entries[2] = {{writer.FFd, static_cast<short>(written < bytes ? POLLOUT : 0), 0}, {reader.FFd, POLLIN, 0}};
      ::poll(entries, 2, 10);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {
/// Spins on the socket instead of sleeping in poll: the tool's own wake-up would
/// otherwise be part of every round trip it measures, relayed or direct.
void ReadExactly(TLoadClient& client, std::size_t size, char* into) {
  std::size_t got = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The clock is read only on every 1024th try, so the check adds little to the time measured.
  for (unsigned spins = 0; got < size; ++spins) {
    ssize_t n = ::recv(client.FFd, into + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      throw std::runtime_error("ping-pong connection lost");
    } else if (spins % 1024 == 0 && std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("ping-pong stalled");
    }
  }
}
}  // namespace

// Each result is one full trip from a to b and back, in seconds, with a single message under way.
// The message is sent completely before the other end reads, so size must fit into the socket
// buffers.
std::vector<double> PingPong(TLoadClient& a, TLoadClient& b, int rounds, std::size_t size) {
  std::string message(size, 'p');
  std::vector<char> buffer(size);
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto start = NowNanos();
    a.SendText(message);
    ReadExactly(b, size, buffer.data());
    b.SendText(message);
    ReadExactly(a, size, buffer.data());
    times.push_back(static_cast<double>(NowNanos() - start) * 1e-9);
  }
  return times;
}

// CPU seconds this thread needs to send one frame to n sockets, the best of five rounds as the
// least disturbed. Thread CPU time leaves out moments when the thread is not running.
double BareBroadcastSeconds(std::size_t n, std::uint64_t bytes) {
  std::vector<std::pair<TLoadClient, TLoadClient>> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs.push_back(TLoadClient::Pair());
  std::string frame(bytes, 'f');
  std::vector<char> sink(1 << 16);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    timespec before{}, after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    for (auto& [writer, reader] : pairs) {
      std::size_t sent = 0;
      while (sent < frame.size()) {
        // When a socket takes no more, its reader is emptied on the spot; that reading is part of
        // the measured time.
        ssize_t written = ::send(writer.FFd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (written > 0)
          sent += static_cast<std::size_t>(written);
        else
          while (::recv(reader.FFd, sink.data(), sink.size(), 0) > 0) {
          }
      }
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s is 1 - 0.8
    // = 0.2 s.
    best = std::min(best, static_cast<double>(after.tv_sec - before.tv_sec) + static_cast<double>(after.tv_nsec - before.tv_nsec) * 1e-9);
    // Outside the measured span, clears what has arrived so that the next round finds room in the
    // buffers.
    for (auto& [writer, reader] : pairs)
      while (::recv(reader.FFd, sink.data(), sink.size(), 0) > 0) {
      }
  }
  return best;
}
