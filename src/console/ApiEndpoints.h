#pragma once
#include "console/ConsoleRouter.h"
#include "console/OperatorApi.h"

#include <cstdint>
#include <functional>
#include <string>

class TTextCodec;

// The endpoints of the operator API that have a file of their own. Each answers through
// respond, at once or later; a bad request throws TApiFault.

using TApiRespond = std::function<void(TConsoleReply)>;

/// The user online of that name, or of that login number; 404 (TApiFault) when none.
TUserFacts UserNamed(TOperatorApi& api, const std::string& name);
TUserFacts UserNumbered(TOperatorApi& api, std::uint64_t id);

/// GET /api/bans.
void ListBans(const TConsoleRequest& request, TOperatorApi& api, TTextCodec& codec, const TApiRespond& respond);
/// POST /api/ban: a preview, a refusal for want of force, or the ban.
void BanEntry(const TConsoleRequest& request, const TActor& actor, TOperatorApi& api, TTextCodec& codec, const TApiRespond& respond);
/// POST /api/unban.
void UnbanEntry(const TConsoleRequest& request, const TActor& actor, TOperatorApi& api, TTextCodec& codec, const TApiRespond& respond);
