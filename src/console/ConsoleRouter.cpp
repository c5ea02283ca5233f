#include "console/ConsoleRouter.h"

#include "console/ConsoleAuth.h"
#include "console/ConsolePage.h"
#include "console/ConsoleRequest.h"

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

TConsoleReply Plain(int status, std::string body) { return Reply(status, kText, std::move(body)); }

TConsoleReply AskForToken(bool wrongToken) { return Reply(401, kHtml, LoginPage(wrongToken)); }

TConsoleReply Login(const TConsoleRequest& request, TConsoleAuth& auth, std::uint16_t port) {
  // Only the console's own form logs in: a token in a link is never taken, and another
  // site's page can neither start a session nor spend the wrong-token rate.
  if (request.FMethod != "POST")
    return AskForToken(false);
  if (!IsOwnOrigin(request.FOrigin, port))
    return Plain(403, "Forbidden\n");
  std::optional<std::string> token = FormValue(request.FBody, "token");
  if (!token)
    return AskForToken(false);
  // A pasted token often brings a line break or blanks with it.
  std::string_view trimmed = *token;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  while (!trimmed.empty() && trimmed.front() == ' ')
    trimmed.remove_prefix(1);
  const std::optional<TIdentity> identity = auth.TryToken(trimmed, request.FPeer);
  if (!identity) {
    TConsoleReply reply = AskForToken(true);
    if (auth.Throttled())
      reply.FDelay = TConsoleAuth::kWrongTokenDelay;
    return reply;
  }
  return SessionStarted(auth, *identity);
}

}  // namespace

bool IsPasswordLogin(const TConsoleRequest& request) {
  return request.FMethod == "POST" && TargetPath(request.FTarget) == "/login" && FormValue(request.FBody, "name").has_value();
}

TConsoleReply LoginRefused(bool wrong) { return AskForToken(wrong); }

TConsoleReply SessionStarted(TConsoleAuth& auth, const TIdentity& identity) {
  TConsoleReply reply = Reply(303, kText, "See /\n");
  reply.FLocation = "/";
  reply.FLoggedIn = true;
  reply.FLoggedInAs = identity.FWho;
  reply.FSetCookie = std::string(kSessionCookie) + "=" + auth.NewSession(identity) + "; Path=/; Max-Age=" + std::to_string(kSessionSeconds) +
                     "; HttpOnly; SameSite=Strict";
  return reply;
}

TConsoleReply RouteConsoleRequest(const TConsoleRequest& request, TConsoleAuth& auth, std::uint16_t port) {
  if (request.FMethod != "GET" && request.FMethod != "HEAD" && request.FMethod != "POST")
    return Plain(405, "Method not allowed\n");
  // A page of some other site whose name was pointed at this address gets nothing here:
  // no session for it, and nothing for a session brought to it.
  bool ownHost = IsOwnHost(request.FHost, port);
  std::string_view path = TargetPath(request.FTarget);
  if (path == "/login" && !request.FUpgrade)
    return ownHost ? Login(request, auth, port) : Plain(403, "Forbidden\n");
  if (!auth.CheckSession(CookieValue(request.FCookie, kSessionCookie)))
    return AskForToken(false);
  if (!ownHost)
    return Plain(403, "Forbidden\n");
  if (request.FUpgrade) {
    if (path != "/ws")
      return Plain(404, "Not found\n");
    if (!IsOwnOrigin(request.FOrigin, port))
      return Plain(403, "Forbidden\n");
    TConsoleReply reply;
    reply.FAcceptSocket = true;
    return reply;
  }
  if (request.FMethod == "POST")
    return Plain(405, "Method not allowed\n");
  if (const TConsoleResource* resource = FindConsoleResource(path))
    return Reply(200, resource->FContentType, std::string(resource->FBody));
  return Plain(404, "Not found\n");
}
