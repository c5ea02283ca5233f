#pragma once
#include "console/ConsoleRouter.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

class TConsoleAuth;
class TOperatorApi;
class TTextCodec;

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
  /// Answers at once or later (once a change is in force).
  const std::function<void(TConsoleReply)>& FRespond;
};

/// One route of the operator API: its path, its one method, the fields its JSON body may
/// hold (none: it takes no body), and its handler.
struct TApiRoute {
  std::string_view FPath;
  std::string_view FMethod;
  std::span<const std::string_view> FBodyFields;
  void (*FHandler)(const TApiCall& call);
};

/// Every route the operator API answers.
std::span<const TApiRoute> ApiRoutes();

/// True for the paths the operator API answers (under /api/).
bool IsApiPath(std::string_view path);

/// The JSON error answer.
TConsoleReply ApiError(int status, std::string_view text);

/// Answers one request of the operator API through respond, at once or (for a change of
/// the deny list) once the change is in force. Authenticates by the bearer token or the
/// session cookie (a POST by cookie alone needs the console's own Origin), checks the
/// method and every field, and only then asks the server. api may be null (503).
void RouteApiRequest(const TConsoleRequest& request, TConsoleAuth& auth, std::uint16_t port, TOperatorApi* api, TTextCodec& codec,
                     std::function<void(TConsoleReply)> respond);
