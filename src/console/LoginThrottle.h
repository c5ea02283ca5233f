#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

/// The wrong passwords of the console's login, counted per address and per account name:
/// past a burst, more than one a second from either makes the answers to the next wrong
/// ones wait (Throttled). It never refuses and never delays a right password: a guesser
/// elsewhere must not lock the operator out, and argon2id already makes each guess cost.
class TLoginThrottle {
public:
  using TTime = std::chrono::steady_clock::time_point;
  /// Wrong passwords in a burst per address and per account before their answers wait.
  static constexpr double kBurst = 5;
  /// Addresses and names remembered at most each; past it the one that has recovered the
  /// most credit is forgotten first, so a crowd of addresses costs memory no more.
  static constexpr std::size_t kMaxKeys = 1024;

  /// True when a wrong answer to this address or for this name should wait now.
  bool Throttled(std::string_view address, std::string_view name, TTime now) const;
  /// Counts one wrong password of the address for the name.
  void Wrong(std::string_view address, std::string_view name, TTime now);
  std::size_t Keys() const { return FAddresses.size() + FNames.size(); }

private:
  struct TCredit {
    double FCredit = kBurst;
    TTime FSince{};
  };
  using TCredits = std::unordered_map<std::string, TCredit>;
  static double CreditAt(const TCredit& credit, TTime now);
  static bool Low(const TCredits& credits, std::string_view key, TTime now);
  static void Spend(TCredits& credits, std::string_view key, TTime now);

  TCredits FAddresses;
  TCredits FNames;
};
