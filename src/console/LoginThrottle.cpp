/*
 * Keeps a credit per address and per name that refills by one a second up to kBurst; Wrong takes
 * one from both, and Throttled holds when either is below one.
 */
#include "console/LoginThrottle.h"

#include <algorithm>

double TLoginThrottle::CreditAt(const TCredit& credit, TTime now) {
  const double seconds = std::chrono::duration<double>(now - credit.FSince).count();
  return std::min(kBurst, credit.FCredit + std::max(0.0, seconds));
}

bool TLoginThrottle::Low(const TCredits& credits, std::string_view key, TTime now) {
  auto found = credits.find(std::string(key));
  return found != credits.end() && CreditAt(found->second, now) < 1;
}

void TLoginThrottle::Spend(TCredits& credits, std::string_view key, TTime now) {
  auto found = credits.find(std::string(key));
  if (found == credits.end()) {
    // The entry with the most credit differs least from an unknown key, which counts as full, so
    // dropping it loses least.
    if (credits.size() >= kMaxKeys)
      credits.erase(std::max_element(credits.begin(), credits.end(), [&](const auto& a, const auto& b) {
        return CreditAt(a.second, now) < CreditAt(b.second, now);
      }));
    found = credits.emplace(std::string(key), TCredit{kBurst, now}).first;
  }
  // Five wrong passwords at one instant take 5 down to 0; a second later the credit is 1 and no
  // longer low.
  found->second.FCredit = std::max(0.0, CreditAt(found->second, now) - 1);
  found->second.FSince = now;
}

bool TLoginThrottle::Throttled(std::string_view address, std::string_view name, TTime now) const {
  return Low(FAddresses, address, now) || Low(FNames, name, now);
}

void TLoginThrottle::Wrong(std::string_view address, std::string_view name, TTime now) {
  Spend(FAddresses, address, now);
  Spend(FNames, name, now);
}
