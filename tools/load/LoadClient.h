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

/// One loopback client. Reads are drained and cut into lines; only each line's head is
/// kept, which is all the figures need.
class TLoadClient {
public:
  static TLoadClient Connect(std::uint16_t port);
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
  std::vector<double> FLatencies;

private:
  /// Only this much of a line's head is looked at.
  static constexpr std::size_t kHeadBytes = 64;
  void HandleLine(std::string_view head, std::uint64_t length);
  std::string FHead;
  std::uint64_t FLineLength = 0;
};

/// A lobbyd process of its own in a temporary directory.
class TLobbyRun {
public:
  explicit TLobbyRun(const std::string& binary);
  ~TLobbyRun();
  TUsage ServerUsage() const;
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
