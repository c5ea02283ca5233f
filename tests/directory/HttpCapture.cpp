/*
 * Runs a small HTTP server for tests with asynchronous handlers on the caller's io_context. Accept
 * takes a connection and arms itself again, Read collects bytes until Complete finds and records a
 * whole request, and Respond then acts on the mode. All of it shares one TState, which pending
 * handlers keep alive after the owner is gone. There is no lock, so the handlers and the public
 * methods must run on one thread.
 */
#include "directory/HttpCapture.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <list>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct THttpCapture::TState : std::enable_shared_from_this<THttpCapture::TState> {
  struct TSession {
    explicit TSession(const asio::any_io_executor& executor) : FSocket(executor) {}
    tcp::socket FSocket;
    std::array<char, 4096> FBuffer{};
    std::string FReceived;
    bool FAnswered = false;
  };

  explicit TState(asio::io_context& io) : FAcceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  // The handlers take shared_from_this(), which needs a shared_ptr that already owns the state;
  // that is why the owner's constructor makes the first call and TState's own does not.
  void Accept() {
    auto session = std::make_shared<TSession>(FAcceptor.get_executor());
    FAcceptor.async_accept(session->FSocket, [self = shared_from_this(), session](boost::system::error_code ec) {
      if (ec || self->FClosed)
        return;
      ++self->FAccepted;
      self->FSessions.push_back(session);
      if (self->FMode == TMode::CloseAtOnce)
        self->Close(*session);
      else
        self->Read(session);
      self->Accept();
    });
  }

  void Read(const std::shared_ptr<TSession>& session) {
    session->FSocket.async_read_some(asio::buffer(session->FBuffer), [self = shared_from_this(), session](boost::system::error_code ec, std::size_t n) {
      // The session may have been closed while this read was pending, and its handler still runs.
      if (self->FClosed || !session->FSocket.is_open())
        return;
      if (ec)
        return self->Close(*session);
      session->FReceived.append(session->FBuffer.data(), n);
      if (!session->FAnswered && self->Complete(*session))
        self->Respond(session);
      // Reading goes on after the answer in order to notice when the client closes; the error then
      // removes the session from the open ones.
      if (session->FSocket.is_open())
        self->Read(session);
    });
  }

  bool Complete(TSession& session) {
    const auto end = session.FReceived.find("\r\n\r\n");
    if (end == std::string::npos)
      return false;
    // Without a Content-Length line before the empty line the body counts as empty. With the empty
    // line at offset 40 and a length of 5, the request is whole at 40 + 4 + 5 = 49 bytes; bytes
    // beyond that are not recorded.
    std::size_t length = 0;
    const std::string key = "\r\nContent-Length: ";
    if (auto at = session.FReceived.find(key); at != std::string::npos && at < end)
      length = std::stoul(session.FReceived.substr(at + key.size()));
    if (session.FReceived.size() < end + 4 + length)
      return false;
    FRequests.push_back(session.FReceived.substr(0, end + 4 + length));
    session.FAnswered = true;
    return true;
  }

  void Respond(const std::shared_ptr<TSession>& session) {
    switch (FMode) {
    case TMode::Answer:
    case TMode::AnswerThenStall:
      // The buffer only refers to FAnswer, so the answer must stay unchanged until the write is
      // done.
      asio::async_write(session->FSocket, asio::buffer(FAnswer), [self = shared_from_this(), session](boost::system::error_code, std::size_t) {
        if (!self->FClosed && self->FMode == TMode::Answer)
          self->Close(*session);
      });
      break;
    case TMode::CloseUnanswered:
      Close(*session);
      break;
    default:
      break;
    }
  }

  void Close(TSession& session, bool reset = false) {
    boost::system::error_code ignored;
    // Lingering for zero seconds makes close() send a reset instead of an orderly end, so it must
    // be set first.
    if (reset)
      session.FSocket.set_option(asio::socket_base::linger(true, 0), ignored);
    session.FSocket.close(ignored);
    // This may drop the list's reference to the session, so the caller must hold one of its own.
    std::erase_if(FSessions, [&](const auto& held) { return held.get() == &session; });
  }

  tcp::acceptor FAcceptor;
  std::list<std::shared_ptr<TSession>> FSessions;
  std::vector<std::string> FRequests;
  TMode FMode = TMode::Answer;
  std::string FAnswer;
  int FAccepted = 0;
  bool FClosed = false;
};

THttpCapture::THttpCapture(asio::io_context& io) : FState(std::make_shared<TState>(io)) {
  SetMode(TMode::Answer);
  FState->Accept();
}

THttpCapture::~THttpCapture() {
  // Set before the sockets close, because the cancelled handlers run later and must find it set.
  FState->FClosed = true;
  boost::system::error_code ignored;
  FState->FAcceptor.close(ignored);
  for (auto& session : FState->FSessions)
    session->FSocket.close(ignored);
  FState->FSessions.clear();
}

std::uint16_t THttpCapture::Port() const { return FState->FAcceptor.local_endpoint().port(); }

std::string THttpCapture::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + std::string(path);
}

void THttpCapture::SetMode(TMode mode, std::string answer) {
  FState->FMode = mode;
  FState->FAnswer = std::move(answer);
}

int THttpCapture::Accepted() const { return FState->FAccepted; }
int THttpCapture::OpenConnections() const { return static_cast<int>(FState->FSessions.size()); }
const std::vector<std::string>& THttpCapture::Requests() const { return FState->FRequests; }

void THttpCapture::ResetAll() {
  // Close erases from FSessions, so the loop walks a copy, which also keeps each session alive
  // during its call.
  auto sessions = FState->FSessions;
  for (auto& session : sessions)
    FState->Close(*session, true);
}
