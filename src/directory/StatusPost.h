#pragma once
#include "directory/PostRequest.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class TEventLoop;

/// How a status post ended: null when it completed (whatever the directory answered),
/// else the error text for the operator.
using TPostDone = std::function<void(const std::string* error)>;

/// The HTTP client of the status post, on the server's own event loop: resolves the
/// directory (a dotted IPv4 host without lookup), connects, sends the request built from
/// the body file, writes the answer header into the header file and reads the answer body
/// until the directory closes, dropping it. One exchange at a time; the whole exchange is
/// bounded by the time limit. Nothing here blocks, so the server serves meanwhile.
class TStatusPost {
public:
  TStatusPost(TEventLoop& loop, std::chrono::milliseconds timeLimit);
  /// Abandons a running exchange.
  ~TStatusPost();
  TStatusPost(const TStatusPost&) = delete;
  TStatusPost& operator=(const TStatusPost&) = delete;

  bool Running() const { return FCurrent != nullptr; }

  /// Starts one exchange (abandoning a running one) and returns at once. The body file is
  /// read once connected and its bytes are what is sent. onDone runs exactly once, never
  /// before Start returns, inside an event of the loop; the exchange has released its
  /// socket, timer and header file by then and Running() is false. Failures:
  /// "Null Remote Address", "Connection Failed" (also for a port outside 1..65535),
  /// "<errno>:<description>" for other socket errors, "Status Post Timed Out", and the
  /// file texts for a body file that cannot be read or a header file that cannot be made.
  void Start(TPostAddress address, std::string bodyFile, std::string headFile, TPostDone onDone);

  /// Stops a running exchange at once: its socket closes and its onDone never runs.
  void Abandon();

private:
  class TExchange;

  TEventLoop& FLoop;
  std::chrono::milliseconds FTimeLimit;
  std::shared_ptr<TExchange> FCurrent;
};
