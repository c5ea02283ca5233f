/*
 * Logs two users in on a running server and has both chat at the same pace, while the second
 * user's lines carry their send time for measuring round trips. Everything here runs on the
 * caller's thread: Run alternates between sending what is due, calling onTick and polling both
 * sockets, then waits for outstanding lines.
 */
#include "load/RoundTripPair.h"

#include <algorithm>
#include <stdexcept>

using namespace std::chrono_literals;

TRoundTripPair::TRoundTripPair(TLobbyRun& run, unsigned subnet) : FRun(run) {
  for (unsigned i = 0; i < 2; ++i) {
    auto user = std::make_unique<TLoadClient>(TLoadClient::ConnectFrom(LoopbackAddress(subnet, 0, i + 1), kLobbyPort));
    user->FName = "U" + std::to_string(TLoadClient::kFirstUserNumber + i);
    user->SendText(user->FName + ",NewUser, ,WaitOK,0,</END>\r\n");
    FUsers.push_back(std::move(user));
  }
  if (!FRun.Poll(FUsers, 30s, [&] { return FUsers[0]->FSawAddressCheck && FUsers[1]->FSawAddressCheck; }))
    throw std::runtime_error("the two users could not log in");
  FUsers[1]->FParseChat = true;
  // The status lists of the logins come and go before the first phase.
  FRun.Poll(FUsers, 1s, [] { return false; });
}

TRoundTripPair::TPhase TRoundTripPair::Run(std::chrono::milliseconds duration,
                                           const std::function<void(std::chrono::steady_clock::duration)>& onTick) {
  TLoadClient& chatter = *FUsers[0];
  TLoadClient& timer = *FUsers[1];
  // Each phase starts from zero, so lines still missing from an earlier one are not counted again.
  timer.FLatencies.clear();
  timer.FInFlight = 0;
  chatter.FInFlight = 0;
  std::size_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  // Only the timer's lines carry their send time ("t" first, read by TLoadClient).
  while (std::chrono::steady_clock::now() < start + duration) {
    const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * kLinesPerSecond;
    // Paced by elapsed time, not by passes: at 100 ms due is 5, so each user has sent five lines,
    // and a slow onTick is followed by a burst that catches up.
    for (; static_cast<double>(sent) < due; ++sent) {
      timer.SendText(timer.FName + ",Chat,\"t" + std::to_string(NowNanos()) + " round trip\",</END>\r\n");
      ++timer.FInFlight;
      chatter.SendText(chatter.FName + ",Chat,\"a line of moderate length from the other user\",</END>\r\n");
      ++chatter.FInFlight;
    }
    onTick(std::chrono::steady_clock::now() - start);
    // Reads as lines arrive, so a round trip ends when its line does.
    FRun.Poll(FUsers, 1ms, [] { return false; });
  }
  FRun.Poll(FUsers, 10s, [&] { return timer.FInFlight <= 0 && chatter.FInFlight <= 0; });
  return {timer.FLatencies, std::max(timer.FInFlight, 0)};
}

// For an empty vector max_element returns the end iterator, which must not be dereferenced.
double Largest(const std::vector<double>& values) { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
