#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TConsoleAuth;
struct TIdentity;

/// The parts of an HTTP request that decide the console's answer.
struct TConsoleRequest {
  std::string_view FMethod;
  std::string_view FTarget;
  std::string_view FHost;
  std::string_view FCookie;
  std::string_view FOrigin;
  std::string_view FBody;
  /// The request asks to become a WebSocket.
  bool FUpgrade = false;
  /// The Authorization header (the operator API's bearer token).
  std::string_view FAuthorization;
  /// The HTTP peer's address (dotted IPv4), for the audit trail.
  std::string_view FPeer;
};

/// The console's answer; the HTTP session adds the headers every answer carries.
struct TConsoleReply {
  int FStatus = 200;
  std::string_view FContentType;
  std::string FBody;
  std::string FSetCookie;
  std::string FLocation;
  /// Complete the WebSocket handshake instead of answering.
  bool FAcceptSocket = false;
  /// Further headers of this answer (name, value).
  std::vector<std::pair<std::string, std::string>> FHeaders;
  /// The answer leaves only after this long (a wrong token past the burst: it slows a
  /// guesser and nobody else).
  std::chrono::milliseconds FDelay{0};
  /// A session was started (a login with the right credentials).
  bool FLoggedIn = false;
  /// Whose session it is.
  std::string FLoggedInAs;
};

/// An answer of this status, type and body, with nothing else set.
inline TConsoleReply Reply(int status, std::string_view contentType, std::string body) {
  TConsoleReply reply;
  reply.FStatus = status;
  reply.FContentType = contentType;
  reply.FBody = std::move(body);
  return reply;
}

/// The name of the console's session cookie.
inline constexpr std::string_view kSessionCookie = "lobbyd_console";
/// The browser keeps the session this long (30 days); the server keeps it while it runs
/// and the token stays the same.
inline constexpr long kSessionSeconds = 30L * 24 * 60 * 60;

/// Decides what a request gets: the login form's POST with the token and the console's
/// own Origin starts a session (a cookie and a redirect to the console); without a
/// session every request gets 401 and the page that asks for the token; a WebSocket needs
/// the session and the console's own Origin.
TConsoleReply RouteConsoleRequest(const TConsoleRequest& request, TConsoleAuth& auth, std::uint16_t port);

/// The login page again, saying the credentials were wrong when they were.
TConsoleReply LoginRefused(bool wrong);

/// True for the login form's POST with an account's name (rather than the token).
bool IsPasswordLogin(const TConsoleRequest& request);

/// The answer to a login with the right credentials: a new session for the identity (its
/// cookie) and a redirect to the console.
TConsoleReply SessionStarted(TConsoleAuth& auth, const TIdentity& identity);
