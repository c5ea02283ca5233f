#include "console/ApiBody.h"
#include "console/ApiEndpoints.h"
#include "console/ApiRouter.h"
#include "console/ConsoleRequest.h"
#include "console/TextCodec.h"

#include <boost/json/array.hpp>
#include <charconv>

namespace json = boost::json;

namespace {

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

json::object BanObject(const TBanFacts& ban, TTextCodec& codec) {
  json::object object;
  PutText(object, "entry", ban.FEntry, codec);
  object["expires"] = ban.FExpires ? json::value(*ban.FExpires) : json::value(nullptr);
  PutText(object, "reason", ban.FReason, codec);
  object["set_at"] = ban.FSetAt ? json::value(*ban.FSetAt) : json::value(nullptr);
  object["set_by"] = ban.FSetBy ? json::value(codec.ToUtf8(*ban.FSetBy)) : json::value(nullptr);
  return object;
}

/// The ban's entry: from the address, the user (by name or login number) or as given.
std::string EntryOf(const TBody& body, TOperatorApi& api, TTextCodec& codec) {
  const int given = body.Has("address") + (body.Has("user") || body.Has("user_hex")) + body.Has("user_id") +
                    (body.Has("entry") || body.Has("entry_hex"));
  if (given != 1)
    throw TApiFault{400, "give one of \"address\", \"user\", \"user_id\" or \"entry\""};
  if (std::optional<std::string> address = body.Text("address", codec)) {
    if (!IsDottedV4(*address))
      throw TApiFault{400, "\"address\" is not a dotted IPv4 address"};
    return "," + *address + ",";
  }
  if (std::optional<std::string> user = body.Text("user", codec))
    return "," + UserNamed(api, *user).FAddress + ",";
  if (body.Has("user_id"))
    return "," + UserNumbered(api, *body.Id("user_id")).FAddress + ",";
  return body.RequiredText("entry", codec);
}

/// The preview's fields: the entry, the users online it puts out, today's access lines it
/// matches, and whether it needs force.
json::object ImpactObject(const std::string& entry, const TBanImpact& impact, TTextCodec& codec) {
  json::object object;
  PutText(object, "entry", entry, codec);
  json::array online;
  for (const TOnlineUser& user : impact.FOnline) {
    json::object row{{"id", user.FId}};
    PutText(row, "name", user.FName, codec);
    online.push_back(std::move(row));
  }
  object["online"] = std::move(online);
  object["access_lines"] = impact.FAccessLines;
  object["needs_force"] = impact.FNeedsForce;
  return object;
}

}  // namespace

void ListBans(const TApiCall& call) {
  const std::string_view query = TargetQuery(call.FRequest.FTarget);
  TTextCodec& codec = call.FCodec;
  TBansQuery slice;
  slice.FLimit = QueryLimit(query, 1000, 1000);
  slice.FOffset = QueryNumber(query, "offset", 0);
  slice.FText = QueryText(query, "q", codec);
  call.FApi.Bans(slice, [respond = call.FRespond](TBansPage page) {
    // A codec of its own: the answer comes after the list was read off the loop.
    TTextCodec codec;
    json::array bans;
    for (const TBanFacts& ban : page.FBans)
      bans.push_back(BanObject(ban, codec));
    TConsoleReply reply = JsonReply(200, bans);
    reply.FHeaders.emplace_back("X-Total-Count", std::to_string(page.FTotal));
    respond(std::move(reply));
  });
}

void BanEntry(const TApiCall& call) {
  const TBody& body = *call.FBody;
  TOperatorApi& api = call.FApi;
  TTextCodec& codec = call.FCodec;
  TBanRequest ban;
  ban.FEntry = EntryOf(body, api, codec);
  CheckEntry(ban.FEntry);
  ban.FMinutes = body.Integer("minutes", 1, 525600);
  ban.FReason = body.Text("reason", codec);
  if (ban.FReason && ban.FReason->size() > 200)
    throw TApiFault{400, "\"reason\" is at most 200 bytes in Shift-JIS"};
  ban.FPreview = body.Flag("preview");
  ban.FForce = body.Flag("force");
  ban.FActor = call.FActor;
  // Made now: the answer may come after the console is gone.
  json::object answer;
  PutText(answer, "entry", ban.FEntry, codec);
  api.Ban(ban, [answer = std::move(answer), entry = ban.FEntry, preview = ban.FPreview, respond = call.FRespond](int status, std::string error,
                                                                                                  const TBanImpact& impact) {
    // A preview and a refusal for want of force say what the ban would do. A codec of its
    // own: the answer may come after the console is gone.
    if (status == 409 || (status == 200 && preview)) {
      TTextCodec codec;
      json::object object = ImpactObject(entry, impact, codec);
      if (status == 409)
        object["error"] = error;
      respond(JsonReply(status, object));
    } else {
      respond(status >= 400 ? ApiError(status, error) : JsonReply(status, answer));
    }
  });
}

void UnbanEntry(const TApiCall& call) {
  std::string entry = call.FBody->RequiredText("entry", call.FCodec);
  CheckEntry(entry);
  json::object answer;
  PutText(answer, "entry", entry, call.FCodec);
  call.FApi.Unban(entry, call.FActor, [answer = std::move(answer), respond = call.FRespond](int status, std::string error) {
    respond(status >= 400 ? ApiError(status, error) : JsonReply(status, answer));
  });
}
