/*
 * Answers requests to the operator API: RouteApiRequest takes a request through its checks, finds
 * its route in kRoutes and calls the handler. The first check that fails answers and ends the
 * request, so their order decides which error a caller sees. Handlers read their input from the
 * TApiCall and answer through its FRespond, either at once or, as the ban routes do, from a
 * callback given to the api. Handlers and helpers throw TApiFault for bad input, and
 * RouteApiRequest turns it into a JSON error.
 */
#include "console/ApiRouter.h"

#include "console/ApiBody.h"
#include "console/ApiEndpoints.h"
#include "console/ConsoleAuth.h"
#include "console/ConsoleMessages.h"
#include "console/ConsoleRequest.h"
#include "console/OperatorApi.h"
#include "console/TextCodec.h"

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cstdint>
#include <optional>

namespace json = boost::json;

namespace {

/// A chat text the lobby can carry in one quoted field.
void CheckChatText(std::string_view key, const std::string& text) {
  // The limit counts Shift-JIS bytes, so a text of 160 two-byte characters just fits.
  if (text.empty() || text.size() > 320)
    throw TApiFault{400, "\"" + std::string(key) + "\" must be 1 to 320 bytes in Shift-JIS"};
  // The length 4 is spelled out because the literal holds a NUL. A byte search cannot hit half a
  // character: second bytes in Shift-JIS start at 0x40, above all four of these.
  if (text.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string::npos)
    throw TApiFault{400, "\"" + std::string(key) + "\" may not hold a double quote, CR, LF or NUL"};
}

/// The first user online that matches; 404 when there is none.
template <class TMatch>
TUserFacts FindUser(TOperatorApi& api, TMatch match) {
  std::vector<TUserFacts> users = api.UserFacts();
  // If several users match, the first in the api's order is taken.
  auto found = std::find_if(users.begin(), users.end(), match);
  if (found == users.end())
    throw TApiFault{404, "no such user"};
  // The match is moved out of the local list, so the result stays valid after the list is gone.
  return std::move(*found);
}

/// The access line's first fields: time, name, address, host.
std::array<std::string, 4> AccessFields(std::string_view line) {
  std::array<std::string, 4> fields;
  std::size_t start = 0;
  // Fields that the line lacks stay empty: "12:00,Bob" gives "12:00", "Bob", "" and "". The fourth
  // ends at the next comma, and whatever follows it is dropped.
  for (std::size_t i = 0; i < fields.size() && start <= line.size(); ++i) {
    std::size_t end = line.find(',', start);
    fields[i] = std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return fields;
}

json::value Server(TOperatorApi& api) {
  TServerFacts facts = api.ServerFacts();
  json::object limits;
  for (const auto& [key, value] : facts.FLimits)
    limits[key] = value;
  return json::object{{"version", facts.FVersion}, {"started", facts.FStarted}, {"users", facts.FUsers}, {"duels", facts.FDuels}, {"limits", limits}};
}

json::value Users(TOperatorApi& api, TTextCodec& codec) {
  json::array users;
  for (const TUserFacts& user : api.UserFacts()) {
    json::object row;
    row["id"] = user.FId;
    // Name and partner also go out as hex, so a client can send the exact bytes back, for instance
    // as "name_hex" to /api/kick. The texts below are for display and go out as UTF-8 only.
    PutText(row, "name", user.FName, codec);
    row["address"] = user.FAddress;
    row["host"] = codec.ToUtf8(user.FHost);
    row["status"] = codec.ToUtf8(user.FStatus);
    row["wait"] = codec.ToUtf8(user.FWait);
    row["since"] = user.FSince;
    PutText(row, "partner", user.FPartner, codec);
    // A null relay tells a user without one from a user whose relay has carried 0 bytes.
    if (user.FRelay)
      row["relay"] = json::object{{"bound", user.FBound}, {"bytes_in", user.FBytesIn}, {"bytes_out", user.FBytesOut}};
    else
      row["relay"] = nullptr;
    users.push_back(std::move(row));
  }
  return users;
}

json::value Access(TOperatorApi& api, std::string_view query, TTextCodec& codec) {
  const std::size_t limit = QueryLimit(query, 100, 1000);
  const std::string wanted = QueryText(query, "q", codec);
  std::vector<TAccessFacts> lines = api.AccessLines();
  json::array answer;
  // Walks from the back, so the newest lines come first. The limit counts matching lines, not
  // lines looked at, so a rare q may search the whole list.
  for (auto line = lines.rbegin(); line != lines.rend() && answer.size() < limit; ++line) {
    // Compares Shift-JIS bytes over the whole line, not just the four fields split out below.
    if (!wanted.empty() && line->FLine.find(wanted) == std::string::npos)
      continue;
    const auto fields = AccessFields(line->FLine);
    json::object row;
    PutText(row, "line", line->FLine, codec);
    row["time"] = codec.ToUtf8(fields[0]);
    PutText(row, "name", fields[1], codec);
    row["address"] = codec.ToUtf8(fields[2]);
    row["host"] = codec.ToUtf8(fields[3]);
    row["outcome"] = line->FOutcome.empty() ? json::value(nullptr) : json::value(json::string(line->FOutcome));
    answer.push_back(std::move(row));
  }
  return answer;
}

/// Today's audit lines, newest first: the limit's newest that hold q (matched in their
/// UTF-8 text).
json::value Audit(TOperatorApi& api, std::string_view query) {
  const std::size_t limit = QueryLimit(query, 100, 1000);
  const std::string wanted = FormValue(query, "q").value_or("");
  // Refers to the api's own list instead of a copy, so nothing in the loop below may add or drop
  // audit lines.
  const std::deque<std::string>& lines = api.AuditLines();
  json::array answer;
  for (auto line = lines.rbegin(); line != lines.rend() && answer.size() < limit; ++line) {
    if (!wanted.empty() && line->find(wanted) == std::string::npos)
      continue;
    boost::system::error_code ec;
    json::value entry = json::parse(*line, ec);
    // A line that does not parse is left out and does not count towards the limit.
    if (!ec)
      answer.push_back(std::move(entry));
  }
  return answer;
}

void ServerRoute(const TApiCall& call) { call.FRespond(JsonReply(200, Server(call.FApi))); }

void UsersRoute(const TApiCall& call) { call.FRespond(JsonReply(200, Users(call.FApi, call.FCodec))); }

void AccessRoute(const TApiCall& call) {
  call.FRespond(JsonReply(200, Access(call.FApi, TargetQuery(call.FRequest.FTarget), call.FCodec)));
}

void AuditRoute(const TApiCall& call) { call.FRespond(JsonReply(200, Audit(call.FApi, TargetQuery(call.FRequest.FTarget)))); }

// TBody refuses any key not listed here, so a field that KickRoute is to read must be added to
// this list too, together with its _hex form if it is a text.
constexpr std::string_view kKickFields[] = {"id", "name", "name_hex", "message", "message_hex"};

void KickRoute(const TApiCall& call) {
  const TBody& body = *call.FBody;
  // Equal means both or neither: an id with a name gives true == true, an empty object false ==
  // false, and both get the 400.
  if (body.Has("id") == (body.Has("name") || body.Has("name_hex")))
    throw TApiFault{400, "give one of \"id\" or \"name\""};
  // The message is checked before the user is looked up or kicked, so a bad message leaves the
  // user online.
  std::optional<std::string> message = body.Text("message", call.FCodec);
  if (message)
    CheckChatText("message", *message);
  const std::optional<std::uint64_t> given = body.Id("id");
  // A name is first resolved to a login number, because Kick works by number; UserNamed throws the
  // 404 when nobody has that name.
  const std::uint64_t id = given ? *given : UserNamed(call.FApi, body.RequiredText("name", call.FCodec)).FId;
  if (!call.FApi.Kick(id, message, call.FActor))
    throw TApiFault{404, "no such user"};
  call.FRespond(JsonReply(200, json::object{{"kicked", true}}));
}

constexpr std::string_view kAnnounceFields[] = {"text", "text_hex"};

void AnnounceRoute(const TApiCall& call) {
  std::string text = call.FBody->RequiredText("text", call.FCodec);
  CheckChatText("text", text);
  call.FApi.Announce(text, call.FActor);
  call.FRespond(JsonReply(200, json::object{{"announced", true}}));
}

// Give each path one row: the lookup goes by path alone and tests the method afterwards, so a
// second row for the same path would never be reached. A route with an empty field list gets a
// null FBody, so a handler that reads the body needs its fields listed.
constexpr TApiRoute kRoutes[] = {
    {"/api/server", "GET", {}, &ServerRoute},
    {"/api/users", "GET", {}, &UsersRoute},
    {"/api/kick", "POST", kKickFields, &KickRoute},
    {"/api/announce", "POST", kAnnounceFields, &AnnounceRoute},
    {"/api/bans", "GET", {}, &ListBans},
    {"/api/ban", "POST", kBanFields, &BanEntry},
    {"/api/unban", "POST", kUnbanFields, &UnbanEntry},
    {"/api/access", "GET", {}, &AccessRoute},
    {"/api/audit", "GET", {}, &AuditRoute},
};

}  // namespace

TUserFacts UserNamed(TOperatorApi& api, const std::string& name) {
  // The name must match exactly, byte for byte, so callers pass it in Shift-JIS, as
  // TBody::RequiredText returns it.
  return FindUser(api, [&](const TUserFacts& user) { return user.FName == name; });
}

TUserFacts UserNumbered(TOperatorApi& api, std::uint64_t id) {
  return FindUser(api, [&](const TUserFacts& user) { return user.FId == id; });
}

std::span<const TApiRoute> ApiRoutes() { return kRoutes; }

// The slash keeps a path such as "/apix" out. Plain "/api" is taken as well and ends in the
// router's JSON 404, since it has no row.
bool IsApiPath(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

TConsoleReply ApiError(int status, std::string_view text) { return JsonReply(status, json::object{{"error", text}}); }

void RouteApiRequest(const TConsoleRequest& request, TConsoleAuth& auth, std::uint16_t port, TOperatorApi* api, TTextCodec& codec,
                     std::function<void(TConsoleReply)> respond) {
  // The token from a script, or the session of the console's own page.
  const std::string_view bearer = "Bearer ";
  bool byCookie = false;
  // An Authorization header decides alone: when its token is wrong, a valid session cookie in the
  // same request does not help.
  if (!request.FAuthorization.empty()) {
    if (!request.FAuthorization.starts_with(bearer) || !auth.TryToken(request.FAuthorization.substr(bearer.size()), request.FPeer)) {
      TConsoleReply reply = ApiError(401, "wrong token");
      // Asked after TryToken, so the failure just made can already count towards the delay.
      if (auth.Throttled())
        reply.FDelay = TConsoleAuth::kWrongTokenDelay;
      return respond(std::move(reply));
    }
  } else if (auth.CheckSession(CookieValue(request.FCookie, kSessionCookie))) {
    // Remembered for the Origin check below, which a request with a token skips.
    byCookie = true;
  } else {
    return respond(ApiError(401, "no token: send Authorization: Bearer <the token in the console's token file>"));
  }
  // A page of some other site whose name was pointed at this address gets nothing.
  if (!IsOwnHost(request.FHost, port))
    return respond(ApiError(403, "foreign Host"));
  // The cookie comes along with any page's request: a change needs the console's own page.
  if (byCookie && request.FMethod == "POST" && !IsOwnOrigin(request.FOrigin, port))
    return respond(ApiError(403, "foreign or missing Origin"));
  const std::string_view path = TargetPath(request.FTarget);
  const TApiRoute* route = std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const TApiRoute& known) { return known.FPath == path; });
  if (route == std::end(kRoutes))
    return respond(ApiError(404, "no such endpoint"));
  if (request.FMethod != route->FMethod)
    return respond(ApiError(405, "use " + std::string(route->FMethod)));
  // A bad escape is a bad request, not a parameter left out.
  if (!IsWellEscaped(TargetQuery(request.FTarget)))
    return respond(ApiError(400, "the query has a '%' that starts no two-digit hex escape"));
  // Tested before the handler runs, because TApiCall is built from *api.
  if (api == nullptr)
    return respond(ApiError(503, "the server is not ready"));
  // Both credentials are the console's own today; named accounts would name themselves.
  const TActor actor{"console", std::string(request.FPeer)};
  try {
    // A route with fields reads its body, and refuses a field it does not know, first.
    std::optional<TBody> body;
    // The body lives only until this function returns, so a handler that answers later must copy
    // what it needs from it, as BanEntry does with the entry.
    if (!route->FBodyFields.empty())
      body.emplace(request.FBody, route->FBodyFields);
    route->FHandler({request, body ? &*body : nullptr, actor, *api, codec, respond});
  } catch (const TApiFault& fault) {
    // TApiFault has no base class, so the handler for std::exception below would not catch it.
    // Both handlers respond, so a route must not throw once it has answered, or the request would
    // be answered twice.
    respond(ApiError(fault.FStatus, fault.FText));
  } catch (const std::exception& error) {
    respond(ApiError(500, error.what()));
  }
}
