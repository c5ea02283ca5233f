#pragma once
#include "http/HttpStream.h"
#include "net/PeerAddress.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using THttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

/// One answer of a listener's service; the session adds Server and Content-Length.
struct THttpReply {
  int FStatus = 200;
  std::string FContentType;
  std::string FBody;
  /// Further headers, in the order they go out (name, value).
  std::vector<std::pair<std::string, std::string>> FHeaders;
  /// The answer leaves only after this long (a wrong token past the burst: it slows a
  /// guesser and nobody else).
  std::chrono::milliseconds FDelay{0};
  /// The connection ends after this answer. So does every answer of 400 and above.
  bool FClose = false;
  /// No answer: the service takes the connection over (TakeOver) instead.
  bool FTakeOver = false;
};

/// What a listener serves: the answers to its requests. The listener's sessions do the
/// reading, the deadlines, the size caps and the writing.
class THttpService {
public:
  using TRespond = std::function<void(THttpReply)>;

  virtual ~THttpService() = default;
  /// Answers one complete request through respond, at once or in a later event; the
  /// session reads nothing meanwhile. respond does nothing once the connection is gone.
  virtual void Answer(const THttpRequest& request, const TPeerAddress& peer, TRespond respond) = 0;
  /// The answer to a request refused for its size (status 413, 414 or 431, why in words);
  /// nullopt ends the connection without one.
  virtual std::optional<THttpReply> Refusal(int status, std::string_view why) = 0;
  /// Takes the connection of a request whose answer asked for it (FTakeOver); the session
  /// is done with it. A service that never asks drops it.
  virtual void TakeOver(THttpStream, THttpRequest) {}
};
