/*
 * Times chat round trips twice on one server, first undisturbed and then with the operator API's
 * list of bans being polled, so the two rows differ by the polling. BansPageScenario starts the
 * server, waits for the token it writes, and runs both phases through Phase with the same pair of
 * users. In the second phase a TPageAsker thread makes blocking requests while the calling thread
 * keeps timing the chat. Its answers are read only after that thread has been joined.
 */
#include "load/BansPageRun.h"

#include "load/DenyReloadRun.h"
#include "load/LoadClient.h"
#include "load/RoundTripPair.h"
#include "load/UsageSampler.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kPhase = 10s;
/// As often as the operations page asks while it is open.
constexpr auto kAskEvery = 3s;
// Get also spells this port out in its Host header, so the two must change together.
constexpr std::uint16_t kConsolePort = 5723;
constexpr std::size_t kPageSize = 50;

/// One answer of the operator API: its status, X-Total-Count, body bytes and time taken.
struct TAnswer {
  int FStatus = 0;
  // Stays -1 when the reply has no such header, which keeps a real total of 0 distinct.
  long long FTotal = -1;
  std::size_t FBytes = 0;
  double FSeconds = 0;
};

/// GET of target with the token, on a connection of its own; status 0 when it failed.
TAnswer Get(const std::string& token, const std::string& target) {
  const auto start = std::chrono::steady_clock::now();
  TAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Each recv waits at most 60 s. A timeout ends the read loop as a close does, and whatever has
  // arrived is still parsed.
  const timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kConsolePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connection: close matters: the loop below reads until the server closes and looks at no
  // Content-Length.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:5723\r\nAuthorization: Bearer " + token +
                              "\r\nConnection: close\r\n\r\n";
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  answer.FSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t headerEnd = reply.find("\r\n\r\n");
  if (reply.starts_with("HTTP/1.1 ") && headerEnd != std::string::npos) {
    // The prefix "HTTP/1.1 " is 9 characters, so atoi starts at the code and stops at the space
    // after it.
    answer.FStatus = std::atoi(reply.c_str() + 9);
    answer.FBytes = reply.size() - headerEnd - 4;
    // The search string is 17 characters long, hence the offset below. A match past headerEnd lies
    // in the body and is ignored.
    const std::size_t total = reply.find("\r\nX-Total-Count: ");
    if (total != std::string::npos && total < headerEnd)
      answer.FTotal = std::atoll(reply.c_str() + total + 17);
  }
  return answer;
}

/// Asks what the operations page asks for the bans, every kAskEvery from its start until
/// it is stopped, on a thread of its own (the tool's own thread keeps timing the chat).
class TPageAsker {
public:
  TPageAsker(std::string token, std::size_t entries) : FToken(std::move(token)), FEntries(entries) {
    // Started in the body rather than the initialiser list, so that FStop and FAnswers exist
    // before Run uses them.
    FThread = std::thread([this] { Run(); });
  }
  ~TPageAsker() { Stop(); }
  // May be called twice, as Phase and then the destructor do. A round already begun finishes all
  // its requests first, so this can block for as long as they take.
  void Stop() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
  }
  // Call only after Stop: the vector has no lock, and the join is what makes the thread's writes
  // visible here.
  const std::vector<TAnswer>& Answers() const { return FAnswers; }

private:
  void Run() {
    // The next round is set from the planned time, not from the end of the last, so slow answers
    // do not stretch the interval. A 10 s phase has rounds at 0.5, 3.5, 6.5 and 9.5 s, twelve
    // requests.
    for (auto next = std::chrono::steady_clock::now() + 500ms; !FStop; next += kAskEvery) {
      // Sleeps in short steps so that Stop is noticed within about 10 ms instead of a whole
      // interval.
      while (!FStop && std::chrono::steady_clock::now() < next)
        std::this_thread::sleep_for(10ms);
      if (FStop)
        break;
      // The page's first page as it refreshes, its last page, and a search of the list.
      const std::size_t last = FEntries > kPageSize ? FEntries - kPageSize : 0;
      // With 1,000 entries the last page starts at offset 950. With 50 or fewer it starts at 0, as
      // the unsigned subtraction would otherwise wrap.
      for (const std::string& target : {"/api/bans?limit=" + std::to_string(kPageSize),
                                        "/api/bans?limit=" + std::to_string(kPageSize) + "&offset=" + std::to_string(last),
                                        "/api/bans?limit=" + std::to_string(kPageSize) + "&q=10.200."})
        FAnswers.push_back(Get(FToken, target));
    }
  }
  std::string FToken;
  std::size_t FEntries;
  std::atomic<bool> FStop{false};
  std::vector<TAnswer> FAnswers;
  std::thread FThread;
};

struct TPhaseResult {
  TRoundTripPair::TPhase FChat;
  std::uint64_t FRssBefore = 0;
  std::uint64_t FRssPeak = 0;
  std::vector<TAnswer> FAnswers;
};

// A null token means a phase without polling, which leaves FAnswers empty.
TPhaseResult Phase(TRoundTripPair& users, TUsageSampler& usage, const std::string* token, std::size_t entries) {
  TPhaseResult result;
  result.FRssBefore = usage.Now().FRssBytes;
  usage.TakePeak();
  // Should the chat run throw, the destructor still stops and joins the thread.
  std::optional<TPageAsker> asker;
  if (token)
    asker.emplace(*token, entries);
  result.FChat = users.Run(kPhase, [](std::chrono::steady_clock::duration) {});
  if (asker) {
    asker->Stop();
    result.FAnswers = asker->Answers();
  }
  // Never below FRssBefore, because PrintPhase subtracts the two as unsigned numbers.
  result.FRssPeak = std::max(usage.TakePeak().FRssBytes, result.FRssBefore);
  return result;
}

void PrintPhase(std::size_t entries, const char* name, const TPhaseResult& result) {
  int ok = 0;
  double slowest = 0;
  long long total = -1;
  std::size_t largest = 0;
  // The total comes from the first answer that has one. The unfiltered pages are asked before the
  // search, so normally it counts the whole list. Without answers the row shows 0/0 and -1.
  for (const TAnswer& answer : result.FAnswers) {
    ok += answer.FStatus == 200;
    slowest = std::max(slowest, answer.FSeconds);
    largest = std::max(largest, answer.FBytes);
    if (answer.FTotal >= 0 && total < 0)
      total = answer.FTotal;
  }
  std::printf("banspage entries=%-8zu %-9s round_trips=%-4zu p50=%.2fms p99=%.2fms max=%.2fms lost=%d rss_before=%.1fMB "
              "rss_growth=%.1fMB api_answers=%d/%zu api_slowest=%.3fs api_largest_body=%zuB total_count=%lld\n",
              entries, name, result.FChat.FRoundTrips.size(), Percentile(result.FChat.FRoundTrips, 0.5) * 1e3,
              Percentile(result.FChat.FRoundTrips, 0.99) * 1e3, Largest(result.FChat.FRoundTrips) * 1e3, result.FChat.FLost,
              static_cast<double>(result.FRssBefore) / 1e6, static_cast<double>(result.FRssPeak - result.FRssBefore) / 1e6, ok,
              result.FAnswers.size(), slowest, largest, total);
  std::fflush(stdout);
}

// Retries for about 5 s (500 tries, 10 ms apart), opening the file anew each time, since a missing
// or still empty file both leave the token empty. Reading with >> drops the trailing newline,
// which would otherwise break the Authorization header.
std::string ReadToken(const TLobbyRun& run) {
  const std::filesystem::path path = std::filesystem::path(run.Dir()) / "console.token";
  std::string token;
  for (int i = 0; i < 500 && token.empty(); ++i) {
    std::ifstream(path) >> token;
    if (token.empty())
      std::this_thread::sleep_for(10ms);
  }
  if (token.empty())
    throw std::runtime_error("the server wrote no console token");
  return token;
}

}  // namespace

void BansPageScenario(const std::string& binary, std::size_t entries) {
  TLobbyRun run(binary, TRoundTripPair::kSettings, DenyListText(entries));
  const std::string token = ReadToken(run);
  // Addresses of their own (127.8.0.x), as no other scenario uses.
  TRoundTripPair users(run, 8);
  TUsageSampler usage(run);
  const TPhaseResult quiet = Phase(users, usage, nullptr, entries);
  PrintPhase(entries, "quiet", quiet);
  const TPhaseResult paging = Phase(users, usage, &token, entries);
  PrintPhase(entries, "page/3s", paging);
  // A quiet figure of zero gives 0 instead of a division by zero; 3 ms against 2 ms gives 1.50.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("banspage entries=%-8zu ratio page/quiet: p50=%.2f p99=%.2f max=%.2f\n", entries,
              ratio(Percentile(paging.FChat.FRoundTrips, 0.5), Percentile(quiet.FChat.FRoundTrips, 0.5)),
              ratio(Percentile(paging.FChat.FRoundTrips, 0.99), Percentile(quiet.FChat.FRoundTrips, 0.99)),
              ratio(Largest(paging.FChat.FRoundTrips), Largest(quiet.FChat.FRoundTrips)));
  std::fflush(stdout);
}
