#pragma once
#include "accounts/Role.h"
#include "console/ConsoleRouter.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

class TAccountDesk;
class TConsoleAuth;
class TOperatorApi;
class TTextCodec;
struct TAuditEntry;

/// A request body beyond this is refused with 413.
inline constexpr std::size_t kMaxApiBodyBytes = 64 * 1024;

class TBody;
struct TActor;

/// What a route's handler is given. A bad request throws TApiFault.
struct TApiCall {
  const TConsoleRequest& FRequest;
  /// The body, checked against the route's fields; null for a route without a body.
  const TBody* FBody;
  const TActor& FActor;
  TOperatorApi& FApi;
  TTextCodec& FCodec;
  TConsoleAuth& FAuth;
  TAccountDesk& FAccounts;
  /// Records what the console itself did (an account's change) in the audit trail.
  const std::function<void(const TAuditEntry&)>& FAudit;
  /// Answers at once or later (once a change is in force).
  const std::function<void(TConsoleReply)>& FRespond;
};

/// One route of the operator API: its path, its one method, the fields its JSON body may
/// hold (none: it takes no body), the least role that may call it, and its handler.
struct TApiRoute {
  std::string_view FPath;
  std::string_view FMethod;
  std::span<const std::string_view> FBodyFields;
  TRole FRole;
  void (*FHandler)(const TApiCall& call);
};

/// Every route the operator API answers.
std::span<const TApiRoute> ApiRoutes();

/// True for the paths the operator API answers (under /api/).
bool IsApiPath(std::string_view path);

/// The JSON error answer.
TConsoleReply ApiError(int status, std::string_view text);

/// What the operator API works with besides the request.
struct TApiContext {
  TConsoleAuth& FAuth;
  TAccountDesk& FAccounts;
  /// The console's port, for the checks of Host and Origin.
  std::uint16_t FPort;
  /// May be null: every request that passes the checks hears 503.
  TOperatorApi* FApi;
  TTextCodec& FCodec;
  std::function<void(const TAuditEntry&)> FAudit;
};

/// Answers one request of the operator API through respond, at once or (for a change of
/// the deny list or the accounts) once the change is in force. Authenticates by the bearer
/// token or the session cookie (a POST by cookie alone needs the console's own Origin),
/// checks the method, the caller's role (403 naming the role the route needs) and every
/// field, and only then asks the server.
void RouteApiRequest(const TConsoleRequest& request, TApiContext& context, std::function<void(TConsoleReply)> respond);
