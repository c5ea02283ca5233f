#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

/// Users from many loopback addresses (127.22.x.y, one each) who log in, stay a while and
/// leave, over and over, run by a thread of their own: the arrivals and departures of a
/// busy lobby, all within the default limits. Each reads and discards what it is sent.
class TLoginChurn {
public:
  /// clients: how many addresses; stay: how long each stays logged in; away: how long
  /// it is gone before it comes back. The first logins are spread over one cycle.
  TLoginChurn(std::size_t clients, std::chrono::milliseconds stay, std::chrono::milliseconds away);
  ~TLoginChurn();
  TLoginChurn(const TLoginChurn&) = delete;
  TLoginChurn& operator=(const TLoginChurn&) = delete;

  void Start();
  /// Ends the churn and closes every connection.
  void Stop();
  /// Logins sent and departures made so far; safe from any thread.
  std::uint64_t Logins() const { return FLogins; }
  std::uint64_t Departures() const { return FDepartures; }

private:
  enum class TState { kAway, kConnecting, kIn };
  struct TClient {
    std::uint32_t FAddress = 0;
    std::string FLogin;
    int FFd = -1;
    TState FState = TState::kAway;
    std::chrono::steady_clock::time_point FNext;
  };
  void Run();
  void Step(TClient& client, std::chrono::steady_clock::time_point now);
  void Leave(TClient& client, std::chrono::steady_clock::time_point now);

  std::vector<TClient> FClients;
  const std::chrono::milliseconds FStay, FAway;
  int FEpoll = -1;
  std::atomic<bool> FStop{false};
  std::atomic<std::uint64_t> FLogins{0}, FDepartures{0};
  std::thread FThread;
};
