#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/// What one kind of hostile client does (see kAttackPlan in HostileCrowd.cpp).
enum class TAttack {
  NeverLogin,
  IdleRelay,
  EscapeLogin,
  BigPartialLine,
  QuoteTrickle,
  BadInteger,
  HugeLogin,
  ChatFlood,
  InfoFlood,
  RelayHoarder,
  NameReuse,
  Greedy,
  ConnectChurn,
  StatusFlip,
  CrowdChat,
  BudgetSquatter,
  RelayHolder,
  /// Not an attack: crowd-chat's users, logged in and reading, but silent. Run only when
  /// named, it shows what a lobby that much bigger costs the ordinary users by itself.
  CrowdIdle,
};
inline constexpr std::size_t kAttackKinds = 18;

/// What the clients of one kind achieved; "closed" counts connections the server ended
/// after accepting them, "held" those still open when the attack stopped.
struct TAttackFigures {
  std::size_t FClients = 0;
  std::size_t FAddresses = 0;
  std::uint64_t FConnects = 0;
  std::uint64_t FNotAccepted = 0;
  std::uint64_t FClosed = 0;
  std::uint64_t FHeld = 0;
  std::uint64_t FBytesSent = 0;
};

/// The connections a churner holds at once: the server's default cap per address, so the
/// churn stays within it.
inline constexpr std::size_t kChurnWindow = 16;
/// Status changes a second of each flipper: the server's default message rate.
inline constexpr double kFlipRate = 20;

struct TAttackSocket;
struct TAttacker;

/// A thousand hostile clients from many loopback addresses, run by a thread of their own
/// against the lobby and relay ports. They speak only the wire protocol and never
/// reconnect what the server closes; every connection ends with Stop.
class THostileCrowd {
public:
  /// greedyCap: the most connections the greedy client opens (it stops earlier when the
  /// server refuses or stops accepting). kinds: those that take part (all when empty),
  /// to tell which attack does the harm.
  THostileCrowd(std::size_t greedyCap, const std::vector<TAttack>& kinds);
  ~THostileCrowd();
  THostileCrowd(const THostileCrowd&) = delete;
  THostileCrowd& operator=(const THostileCrowd&) = delete;

  void Start();
  /// Ends the attack: notes what each connection still holds, then closes them all.
  void Stop();

  /// Moves every client of the kind to the one source address; before Start.
  void PlaceAt(TAttack kind, std::uint32_t address);
  /// Flippers that have logged in and are flipping; safe from any thread.
  std::size_t Flippers() const { return FFlippers; }
  /// Status changes sent by all flippers so far; safe from any thread.
  std::uint64_t Flips() const { return FFlips; }

  static const char* Name(TAttack kind);
  /// The kinds named in a comma-separated list; throws on a name it does not know.
  static std::vector<TAttack> ParseKinds(const std::string& list);
  const TAttackFigures& Figures(TAttack kind) const { return FFigures[static_cast<std::size_t>(kind)]; }
  std::size_t Clients() const;
  /// Name reuse: how many newcomers under a freed name got their relay bound, and the
  /// bytes of the old partner's stream that reached them.
  std::size_t Hijacks() const { return FHijacks; }
  std::uint64_t HijackedBytes() const { return FHijackedBytes; }
  /// Name reuse: how many newcomers got the freed name at all.
  std::size_t NamesReused() const { return FNamesReused; }

private:
  friend struct TAttacker;
  void Run();
  void Tick(TAttacker& attacker, double elapsed);
  /// Opens a connection for the attacker from its address (or from, when given).
  TAttackSocket* Open(TAttacker& attacker, std::uint16_t port, bool reads, std::uint32_t from = 0);
  /// Opens the attacker's lobby connection and logs it in under name (step 1; the address
  /// check that ends the login is watched for).
  void StartLogin(TAttacker& attacker, std::string name);
  void Queue(TAttackSocket& socket, std::string_view bytes);
  void Flush(TAttackSocket& socket);
  void Receive(TAttackSocket& socket);
  void CloseByServer(TAttackSocket& socket);
  /// Closes it on the attacker's side, as a leaving client does.
  void Leave(TAttackSocket& socket);
  void Watch(TAttackSocket& socket);
  void Ready(TAttackSocket& socket, std::uint32_t events);

  std::size_t FGreedyCap;
  int FEpoll = -1;
  std::vector<std::unique_ptr<TAttacker>> FAttackers;
  std::vector<std::unique_ptr<TAttackSocket>> FSockets;
  std::array<TAttackFigures, kAttackKinds> FFigures{};
  std::size_t FHijacks = 0;
  std::uint64_t FHijackedBytes = 0;
  std::size_t FNamesReused = 0;
  std::size_t FGreedyConnecting = 0;
  /// Churn connections not yet let go by the server.
  std::size_t FChurnOpen = 0;
  std::atomic<std::size_t> FFlippers{0};
  std::atomic<std::uint64_t> FFlips{0};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};
