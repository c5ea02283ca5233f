#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

inline constexpr std::uint16_t kLobbyPort = 5722;
inline constexpr std::uint16_t kRelayPort = 5724;

struct TUsage {
  double FCpuSeconds = 0;
  std::uint64_t FRssBytes = 0;
};

std::int64_t NowNanos();
double Percentile(std::vector<double> values, double fraction);
TUsage ToolUsage();
void RaiseDescriptorLimit();
/// The tool's own descriptor limit (after RaiseDescriptorLimit).
std::uint64_t DescriptorLimit();

/// 127.b.c.d in host order: every such address is the loopback, so each can stand for
/// a client of its own (the server sees it as the peer address).
constexpr std::uint32_t LoopbackAddress(unsigned b, unsigned c, unsigned d) { return 127u << 24 | b << 16 | c << 8 | d; }
std::string AddressText(std::uint32_t address);
/// A non-blocking TCP socket (no Nagle) bound to the source address, connecting to the
/// port on 127.0.0.1; the connect may still be under way. -1 when even that failed.
int StartConnect(std::uint32_t source, std::uint16_t port);
/// 0 once a started connect has completed, else its error (EINPROGRESS while under way).
/// A failure is reported once: reading it clears it.
int ConnectResult(int fd);

/// One loopback client. Reads are drained and cut into lines; only each line's head is
/// kept, which is all the figures need.
class TLoadClient {
public:
  static TLoadClient Connect(std::uint16_t port);
  /// Connects from the given source address (see LoopbackAddress); waits at most 10 s.
  static TLoadClient ConnectFrom(std::uint32_t source, std::uint16_t port);
  /// Two ends of a direct loopback connection (the physical limit for the relay).
  static std::pair<TLoadClient, TLoadClient> Pair();

  explicit TLoadClient(int fd) : FFd(fd) {}
  TLoadClient(TLoadClient&& other) noexcept;
  ~TLoadClient();

  /// Sends all of it, waiting for the socket as needed (bounded).
  void SendText(std::string_view text);
  /// Reads everything available; false once the peer has closed.
  bool Drain();

  int FFd = -1;
  std::string FName;
  bool FRegistered = false;
  bool FParseChat = false;
  bool FSawAddressCheck = false;
  bool FSawUpdate = false;
  int FInFlight = 0;
  std::uint64_t FLines = 0;
  std::uint64_t FChatLines = 0;
  std::uint64_t FLastStatusBytes = 0;
  /// The user count of the last status list (all or update) received; -1 before one.
  long FLastStatusCount = -1;
  /// Every byte received, and those of whole status lists (AllStatus and UpdateStatus).
  std::uint64_t FBytes = 0;
  std::uint64_t FListBytes = 0;
  std::vector<double> FLatencies;
  /// With FStampArrivals: each chat line's latency up to the kernel's time of arrival of
  /// the read that brought it, which the tool's own scheduling does not move.
  bool FStampArrivals = false;
  std::vector<double> FArrivalLatencies;
  /// When sized, chat lines counted by sender: "U" + (kFirstUserNumber + i) counts in [i].
  std::vector<std::uint32_t> FChatFrom;
  static constexpr unsigned kFirstUserNumber = 10000;

private:
  /// Only this much of a line's head is looked at.
  static constexpr std::size_t kHeadBytes = 64;
  void HandleLine(std::string_view head, std::uint64_t length);
  /// recv, or recvmsg with the arrival stamp into FArrivalNanos.
  ssize_t Receive(char* buffer, std::size_t size);
  /// On the steady clock.
  std::int64_t FArrivalNanos = 0;
  bool FStampsOn = false;
  /// The count field that starts rest, into FLastStatusCount.
  void ReadStatusCount(std::string_view rest);
  std::string FHead;
  std::uint64_t FLineLength = 0;
};

/// A lobbyd process of its own in a temporary directory.
class TLobbyRun {
public:
  /// extraSettings: further "key=value" lines (CR LF ended) for the settings file;
  /// denyList: the text of AccessDeny.txt, which is written only when it is not empty.
  explicit TLobbyRun(const std::string& binary, const std::string& extraSettings = "", const std::string& denyList = "");
  ~TLobbyRun();
  int Pid() const { return FPid; }
  /// The server's working directory.
  const std::string& Dir() const { return FDir; }
  TUsage ServerUsage() const;
  /// Descriptors the server holds open (entries of /proc/<pid>/fd).
  std::size_t ServerDescriptors() const;
  /// The server's own soft limit on open descriptors.
  std::uint64_t ServerDescriptorLimit() const;
  /// Empty while the server runs, else how it ended (the process is left for the
  /// destructor to reap).
  std::string ServerEnd() const;
  /// What the server has written to its standard error so far.
  std::string ServerLog() const;
  /// CPU time of the server's event loop thread, to the nanosecond.
  double ServerRunSeconds() const;
  /// Keeps the server on CPU 0 and the tool's thread on CPU 1, when there are two: a
  /// latency figure then does not depend on where the scheduler happened to put them.
  /// (On the machines measured, CPU 1 gave the faster direct figure, so the relay is
  /// compared with the best the machine does.)
  void SeparateCpus() const;
  /// Reads from every client until the condition holds or the time is up.
  bool Poll(std::vector<std::unique_ptr<TLoadClient>>& clients, std::chrono::milliseconds timeout,
            const std::function<bool()>& condition);
  /// From here to EndPromptReading only the prompt clients are watched for data (by
  /// ReadPrompt); the caller reads the others in turn with TLoadClient::Drain.
  void BeginPromptReading(std::vector<std::unique_ptr<TLoadClient>>& clients, const std::vector<TLoadClient*>& prompt);
  /// Reads whatever has arrived on the prompt clients, without waiting.
  void ReadPrompt();
  void EndPromptReading(std::vector<std::unique_ptr<TLoadClient>>& clients);

private:
  void Register(std::vector<std::unique_ptr<TLoadClient>>& clients);
  std::string FDir;
  int FPid = -1;
  int FEpoll = -1;
  int FPromptEpoll = -1;
};

/// A relay that is nothing but an epoll loop copying between two connections, in a
/// thread of its own: what any relay costs on this machine, beside the direct figure.
class TBareRelay {
public:
  TBareRelay();
  ~TBareRelay();
  TBareRelay(const TBareRelay&) = delete;
  TBareRelay& operator=(const TBareRelay&) = delete;
  /// The two clients' ends.
  TLoadClient& A() { return *FA; }
  TLoadClient& B() { return *FB; }

private:
  std::unique_ptr<TLoadClient> FA, FB;
  std::thread FThread;
};

/// Seconds to move the given bytes from writer to reader in writes of chunk bytes.
double StreamSeconds(TLoadClient& writer, TLoadClient& reader, std::uint64_t bytes, std::size_t chunk);
/// Round-trip times in seconds of size-byte messages bounced from a to b and back.
std::vector<double> PingPong(TLoadClient& a, TLoadClient& b, int rounds, std::size_t size);
/// CPU seconds of writing one frame of the given size to n loopback sockets in a bare loop.
double BareBroadcastSeconds(std::size_t n, std::uint64_t bytes);
