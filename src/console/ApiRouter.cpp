#include "console/ApiRouter.h"

#include "console/ConsoleAuth.h"
#include "console/ConsoleMessages.h"
#include "console/ConsoleRequest.h"
#include "console/OperatorApi.h"
#include "console/TextCodec.h"

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cstdint>

namespace json = boost::json;

namespace {

constexpr std::string_view kJson = "application/json";

/// One bad request: the status and the text of its JSON error.
struct TApiFault {
  int FStatus;
  std::string FText;
};

TConsoleReply JsonReply(int status, const json::value& body) { return {status, kJson, json::serialize(body) + "\n", {}, {}, false}; }

/// Puts a text in twice: as UTF-8 under key, and its exact bytes under key_hex.
void PutText(json::object& object, std::string_view key, const std::optional<std::string>& bytes, TTextCodec& codec) {
  std::string hexKey = std::string(key) + "_hex";
  if (!bytes) {
    object[key] = nullptr;
    object[hexKey] = nullptr;
    return;
  }
  object[key] = codec.ToUtf8(*bytes);
  object[hexKey] = HexOf(*bytes);
}

/// The body's fields, each checked against the endpoint's list.
class TBody {
public:
  TBody(std::string_view text, std::initializer_list<std::string_view> allowed) {
    boost::system::error_code ec;
    json::value value = json::parse(text, ec);
    if (ec || !value.is_object())
      throw TApiFault{400, "the body is not a JSON object"};
    FObject = std::move(value.as_object());
    for (const json::key_value_pair& field : FObject) {
      const std::string_view key = field.key();
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
        throw TApiFault{400, "unknown field \"" + std::string(key) + "\""};
    }
  }
  bool Has(std::string_view key) const { return FObject.contains(key); }
  /// The Shift-JIS bytes of the text given as key or key_hex; none when neither is there.
  std::optional<std::string> Text(std::string_view key, TTextCodec& codec) const {
    const std::string hexKey = std::string(key) + "_hex";
    const json::value* plain = FObject.if_contains(key);
    const json::value* hex = FObject.if_contains(hexKey);
    if (plain && hex)
      throw TApiFault{400, "give \"" + std::string(key) + "\" or \"" + hexKey + "\", not both"};
    if (hex) {
      std::optional<std::string> bytes = hex->is_string() ? BytesOfHex(hex->as_string()) : std::nullopt;
      if (!bytes)
        throw TApiFault{400, "\"" + hexKey + "\" is not a hex string"};
      return bytes;
    }
    if (!plain)
      return std::nullopt;
    if (!plain->is_string())
      throw TApiFault{400, "\"" + std::string(key) + "\" is not a string"};
    try {
      return codec.ToShiftJis(plain->as_string());
    } catch (const TUnencodableText&) {
      throw TApiFault{400, "\"" + std::string(key) + "\" cannot be written in Shift-JIS"};
    }
  }
  std::string RequiredText(std::string_view key, TTextCodec& codec) const {
    std::optional<std::string> text = Text(key, codec);
    if (!text)
      throw TApiFault{400, "\"" + std::string(key) + "\" is missing"};
    return *text;
  }
  /// A user's login number.
  std::optional<std::uint64_t> Id(std::string_view key) const {
    std::optional<std::int64_t> id = Integer(key, 1, INT64_MAX);
    return id ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*id)) : std::nullopt;
  }
  std::optional<std::int64_t> Integer(std::string_view key, std::int64_t min, std::int64_t max) const {
    const json::value* value = FObject.if_contains(key);
    if (!value)
      return std::nullopt;
    if (!value->is_int64() || value->as_int64() < min || value->as_int64() > max)
      throw TApiFault{400, "\"" + std::string(key) + "\" must be a whole number from " + std::to_string(min) + " to " + std::to_string(max)};
    return value->as_int64();
  }

private:
  json::object FObject;
};

/// A chat text the lobby can carry in one quoted field.
void CheckChatText(std::string_view key, const std::string& text) {
  if (text.empty() || text.size() > 320)
    throw TApiFault{400, "\"" + std::string(key) + "\" must be 1 to 320 bytes in Shift-JIS"};
  if (text.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string::npos)
    throw TApiFault{400, "\"" + std::string(key) + "\" may not hold a double quote, CR, LF or NUL"};
}

/// The address field of an access line: dotted IPv4 as the server writes it.
bool IsDottedV4(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (parts < 4) {
    std::size_t end = parts < 3 ? text.find('.', start) : text.size();
    if (end == std::string_view::npos)
      return false;
    std::string_view part = text.substr(start, end - start);
    unsigned value = 0;
    auto [last, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || error != std::errc() || last != part.data() + part.size() || value > 255 ||
        (part.size() > 1 && part[0] == '0'))
      return false;
    ++parts;
    start = end + 1;
  }
  return true;
}

void CheckEntry(const std::string& entry) {
  if (entry.empty() || entry.size() > 1024 || entry.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw TApiFault{400, "an entry is 1 to 1024 bytes without CR, LF or NUL"};
}

json::object BanObject(const std::string& entry, std::optional<std::int64_t> expires, const std::optional<std::string>& reason, TTextCodec& codec) {
  json::object object;
  PutText(object, "entry", entry, codec);
  object["expires"] = expires ? json::value(*expires) : json::value(nullptr);
  PutText(object, "reason", reason, codec);
  return object;
}

/// The first user online that matches; 404 when there is none.
template <class TMatch>
TUserFacts FindUser(TOperatorApi& api, TMatch match) {
  std::vector<TUserFacts> users = api.UserFacts();
  auto found = std::find_if(users.begin(), users.end(), match);
  if (found == users.end())
    throw TApiFault{404, "no such user"};
  return std::move(*found);
}

TUserFacts UserNamed(TOperatorApi& api, const std::string& name) {
  return FindUser(api, [&](const TUserFacts& user) { return user.FName == name; });
}

TUserFacts UserNumbered(TOperatorApi& api, std::uint64_t id) {
  return FindUser(api, [&](const TUserFacts& user) { return user.FId == id; });
}

/// The access line's first fields: time, name, address, host.
std::array<std::string, 4> AccessFields(std::string_view line) {
  std::array<std::string, 4> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < fields.size() && start <= line.size(); ++i) {
    std::size_t end = line.find(',', start);
    fields[i] = std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return fields;
}

using TEndpoint = TApiEndpoint;

constexpr TEndpoint kEndpoints[] = {
    {"/api/server", "GET"}, {"/api/users", "GET"}, {"/api/kick", "POST"}, {"/api/announce", "POST"},
    {"/api/bans", "GET"},   {"/api/ban", "POST"},  {"/api/unban", "POST"}, {"/api/access", "GET"},
};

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
    PutText(row, "name", user.FName, codec);
    row["address"] = user.FAddress;
    row["host"] = codec.ToUtf8(user.FHost);
    row["status"] = codec.ToUtf8(user.FStatus);
    row["wait"] = codec.ToUtf8(user.FWait);
    row["since"] = user.FSince;
    PutText(row, "partner", user.FPartner, codec);
    if (user.FRelay)
      row["relay"] = json::object{{"bound", user.FBound}, {"bytes_in", user.FBytesIn}, {"bytes_out", user.FBytesOut}};
    else
      row["relay"] = nullptr;
    users.push_back(std::move(row));
  }
  return users;
}

json::value Access(TOperatorApi& api, std::string_view query, TTextCodec& codec) {
  std::size_t limit = 100;
  if (std::optional<std::string> text = FormValue(query, "limit")) {
    std::size_t value = 0;
    auto [last, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (text->empty() || error != std::errc() || last != text->data() + text->size() || value < 1 || value > 1000)
      throw TApiFault{400, "\"limit\" must be a whole number from 1 to 1000"};
    limit = value;
  }
  std::string wanted;
  if (std::optional<std::string> q = FormValue(query, "q")) {
    try {
      wanted = codec.ToShiftJis(*q);
    } catch (const TUnencodableText&) {
      throw TApiFault{400, "\"q\" cannot be written in Shift-JIS"};
    }
  }
  std::vector<TAccessFacts> lines = api.AccessLines();
  json::array answer;
  for (auto line = lines.rbegin(); line != lines.rend() && answer.size() < limit; ++line) {
    if (!wanted.empty() && line->FLine.find(wanted) == std::string::npos)
      continue;
    const auto fields = AccessFields(line->FLine);
    json::object row;
    PutText(row, "line", line->FLine, codec);
    row["time"] = codec.ToUtf8(fields[0]);
    row["name"] = codec.ToUtf8(fields[1]);
    row["address"] = codec.ToUtf8(fields[2]);
    row["host"] = codec.ToUtf8(fields[3]);
    row["outcome"] = line->FOutcome.empty() ? json::value(nullptr) : json::value(json::string(line->FOutcome));
    answer.push_back(std::move(row));
  }
  return answer;
}

/// Runs one endpoint; throws TApiFault for a bad request.
void Dispatch(std::string_view path, const TConsoleRequest& request, TOperatorApi& api, TTextCodec& codec,
              const std::function<void(TConsoleReply)>& respond) {
  if (path == "/api/server")
    return respond(JsonReply(200, Server(api)));
  if (path == "/api/users")
    return respond(JsonReply(200, Users(api, codec)));
  if (path == "/api/access")
    return respond(JsonReply(200, Access(api, TargetQuery(request.FTarget), codec)));
  if (path == "/api/bans") {
    json::array bans;
    for (const TBanFacts& ban : api.Bans())
      bans.push_back(BanObject(ban.FEntry, ban.FExpires, ban.FReason, codec));
    return respond(JsonReply(200, bans));
  }
  if (path == "/api/kick") {
    TBody body(request.FBody, {"id", "name", "name_hex", "message", "message_hex"});
    if (body.Has("id") == (body.Has("name") || body.Has("name_hex")))
      throw TApiFault{400, "give one of \"id\" or \"name\""};
    std::optional<std::uint64_t> id = body.Has("id") ? body.Id("id") : std::nullopt;
    std::optional<std::string> message = body.Text("message", codec);
    if (message)
      CheckChatText("message", *message);
    if (!id)
      id = UserNamed(api, body.RequiredText("name", codec)).FId;
    if (!api.Kick(*id, message))
      throw TApiFault{404, "no such user"};
    return respond(JsonReply(200, json::object{{"kicked", true}}));
  }
  if (path == "/api/announce") {
    TBody body(request.FBody, {"text", "text_hex"});
    std::string text = body.RequiredText("text", codec);
    CheckChatText("text", text);
    api.Announce(text);
    return respond(JsonReply(200, json::object{{"announced", true}}));
  }
  if (path == "/api/ban") {
    TBody body(request.FBody, {"address", "user", "user_hex", "user_id", "entry", "entry_hex", "minutes", "reason", "reason_hex"});
    const int given = body.Has("address") + (body.Has("user") || body.Has("user_hex")) + body.Has("user_id") +
                      (body.Has("entry") || body.Has("entry_hex"));
    if (given != 1)
      throw TApiFault{400, "give one of \"address\", \"user\", \"user_id\" or \"entry\""};
    std::string entry;
    if (std::optional<std::string> address = body.Text("address", codec)) {
      if (!IsDottedV4(*address))
        throw TApiFault{400, "\"address\" is not a dotted IPv4 address"};
      entry = "," + *address + ",";
    } else if (std::optional<std::string> user = body.Text("user", codec)) {
      entry = "," + UserNamed(api, *user).FAddress + ",";
    } else if (body.Has("user_id")) {
      entry = "," + UserNumbered(api, *body.Id("user_id")).FAddress + ",";
    } else {
      entry = body.RequiredText("entry", codec);
    }
    CheckEntry(entry);
    std::optional<std::int64_t> minutes = body.Integer("minutes", 1, 525600);
    std::optional<std::string> reason = body.Text("reason", codec);
    if (reason && reason->size() > 200)
      throw TApiFault{400, "\"reason\" is at most 200 bytes in Shift-JIS"};
    // Made now: the answer may come after the console is gone.
    json::object answer;
    PutText(answer, "entry", entry, codec);
    api.Ban(entry, minutes, reason, [answer = std::move(answer), respond](int status, std::string error) {
      respond(status >= 400 ? ApiError(status, error) : JsonReply(status, answer));
    });
    return;
  }
  if (path == "/api/unban") {
    TBody body(request.FBody, {"entry", "entry_hex"});
    std::string entry = body.RequiredText("entry", codec);
    CheckEntry(entry);
    json::object answer;
    PutText(answer, "entry", entry, codec);
    api.Unban(entry, [answer = std::move(answer), respond](int status, std::string error) {
      respond(status >= 400 ? ApiError(status, error) : JsonReply(status, answer));
    });
    return;
  }
}

}  // namespace

std::span<const TApiEndpoint> ApiEndpoints() { return kEndpoints; }

bool IsApiPath(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

TConsoleReply ApiError(int status, std::string_view text) { return JsonReply(status, json::object{{"error", text}}); }

void RouteApiRequest(const TConsoleRequest& request, TConsoleAuth& auth, std::uint16_t port, TOperatorApi* api, TTextCodec& codec,
                     std::function<void(TConsoleReply)> respond) {
  // The token from a script, or the session of the console's own page.
  const std::string_view bearer = "Bearer ";
  bool byCookie = false;
  if (!request.FAuthorization.empty()) {
    if (!request.FAuthorization.starts_with(bearer) || !auth.TryToken(request.FAuthorization.substr(bearer.size())))
      return respond(ApiError(401, auth.Throttled() ? "too many wrong tokens: wait a few seconds" : "wrong token"));
  } else if (auth.CheckSession(CookieValue(request.FCookie, kSessionCookie))) {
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
  auto endpoint = std::find_if(std::begin(kEndpoints), std::end(kEndpoints), [&](const TEndpoint& known) { return known.FPath == path; });
  if (endpoint == std::end(kEndpoints))
    return respond(ApiError(404, "no such endpoint"));
  if (request.FMethod != endpoint->FMethod)
    return respond(ApiError(405, "use " + std::string(endpoint->FMethod)));
  if (api == nullptr)
    return respond(ApiError(503, "the server is not ready"));
  try {
    Dispatch(path, request, *api, codec, respond);
  } catch (const TApiFault& fault) {
    respond(ApiError(fault.FStatus, fault.FText));
  } catch (const std::exception& error) {
    respond(ApiError(500, error.what()));
  }
}
