#pragma once
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// A directory stand-in on 127.0.0.1 (free port), on the test's io_context so it runs
/// whenever the fixture pumps. Records every complete request (header and
/// Content-Length bytes) and answers it as its mode says.
class THttpCapture {
public:
  enum class TMode {
    Answer,           // send the answer, then close
    AnswerThenStall,  // send the answer and keep the connection open
    Stall,            // read the request, never answer, keep the connection open
    CloseUnanswered,  // read the request, then close without a byte
    CloseAtOnce,      // close right after accepting, before the request arrives
  };

  explicit THttpCapture(boost::asio::io_context& io);
  ~THttpCapture();
  THttpCapture(const THttpCapture&) = delete;
  THttpCapture& operator=(const THttpCapture&) = delete;

  std::uint16_t Port() const;
  /// "http://127.0.0.1:<port>" followed by the path.
  std::string Url(std::string_view path = "/cgi-bin/auto_server.cgi") const;
  void SetMode(TMode mode, std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>ok</html>\n");

  int Accepted() const;
  int OpenConnections() const;
  const std::vector<std::string>& Requests() const;
  /// Closes every open connection with a reset.
  void ResetAll();

private:
  struct TState;
  std::shared_ptr<TState> FState;
};
