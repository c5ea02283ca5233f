#pragma once
#include "console/ApiRouter.h"
#include "console/ConsoleRouter.h"
#include "console/OperatorApi.h"

#include <cstdint>
#include <functional>
#include <string>

class TTextCodec;

// The routes of the operator API that have a file of their own (see TApiRoute).

/// The user online of that name, or of that login number; 404 (TApiFault) when none.
TUserFacts UserNamed(TOperatorApi& api, const std::string& name);
TUserFacts UserNumbered(TOperatorApi& api, std::uint64_t id);

/// GET /api/bans.
void ListBans(const TApiCall& call);
/// POST /api/ban: a preview, a refusal for want of force, or the ban.
inline constexpr std::string_view kBanFields[] = {"address", "user",    "user_hex", "user_id", "entry", "entry_hex",
                                                  "minutes", "reason", "reason_hex", "preview", "force"};
void BanEntry(const TApiCall& call);
/// POST /api/unban.
inline constexpr std::string_view kUnbanFields[] = {"entry", "entry_hex"};
void UnbanEntry(const TApiCall& call);
