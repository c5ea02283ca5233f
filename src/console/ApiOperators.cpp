// The operator accounts through the API: for admins only (the route table says so).
#include "accounts/OperatorAccounts.h"
#include "console/AccountDesk.h"
#include "console/ApiBody.h"
#include "console/ApiEndpoints.h"
#include "console/ConsoleAuth.h"
#include "console/Operator.h"

#include <boost/json/array.hpp>

namespace json = boost::json;

namespace {

/// The answer to an edit: its failure's status, or the answer given.
int StatusOf(const TAccountDesk::TEditResult& result) {
  using TKind = TAccountsEditError::TKind;
  if (!result.FFailure)
    return 200;
  switch (*result.FFailure) {
  case TKind::kNoAccount: return 404;
  case TKind::kNameTaken: return 409;
  case TKind::kInvalid: return 400;
  case TKind::kFile: return 500;
  }
  return 500;
}

/// The account's name from the body, checked before anything reaches the file.
std::string NameOf(const TBody& body) {
  std::string name = body.RequiredUtf8("name");
  if (auto problem = AccountNameProblem(name))
    throw TApiFault{400, *problem};
  return name;
}

/// Audits the edit when it is over and answers with ok, or the failure.
TAccountDesk::TEditDone Answer(const TApiCall& call, std::string action, std::string name, json::object ok) {
  return [audit = call.FAudit, actor = call.FActor, action = std::move(action), name = std::move(name), ok = std::move(ok),
          respond = call.FRespond](TAccountDesk::TEditResult result) mutable {
    const int status = StatusOf(result);
    audit({actor, action, name, {}, status == 200 ? "done" : "refused: " + result.FError});
    if (status != 200)
      return respond(ApiError(status, result.FError));
    // Shown here once and never again: the file keeps its hash only.
    if (!result.FToken.empty())
      ok["token"] = result.FToken;
    respond(JsonReply(200, ok));
  };
}

}  // namespace

void ListOperators(const TApiCall& call) {
  json::array accounts;
  for (const TOperatorAccount& account : call.FAuth.Accounts())
    accounts.push_back(json::object{{"name", account.FName},
                                    {"role", RoleName(account.FRole)},
                                    {"tokens", account.FTokenHashes.size()},
                                    {"sessions", call.FAuth.SessionCount(account.FName)}});
  call.FRespond(JsonReply(200, accounts));
}

void AddOperator(const TApiCall& call) {
  const TBody& body = *call.FBody;
  std::string name = NameOf(body);
  const std::optional<TRole> role = RoleNamed(body.RequiredUtf8("role"));
  if (!role)
    throw TApiFault{400, "\"role\" is admin, moderator or viewer"};
  std::string password = body.RequiredUtf8("password");
  call.FAccounts.Add(name, *role, std::move(password),
                     Answer(call, "operator_add", name, json::object{{"name", name}, {"role", RoleName(*role)}}));
}

void RemoveOperator(const TApiCall& call) {
  std::string name = NameOf(*call.FBody);
  call.FAccounts.Remove(name, Answer(call, "operator_remove", name, json::object{{"name", name}, {"removed", true}}));
}

void NewOperatorToken(const TApiCall& call) {
  std::string name = NameOf(*call.FBody);
  call.FAccounts.NewToken(name, Answer(call, "operator_token", name, json::object{{"name", name}}));
}

void EndOperatorSessions(const TApiCall& call) {
  std::string name = NameOf(*call.FBody);
  if (!FindAccount(call.FAuth.Accounts(), name))
    throw TApiFault{404, "no account is named " + name};
  const std::size_t ended = call.FAuth.EndSessions(name);
  call.FAudit({call.FActor, "operator_end_sessions", name, {}, std::to_string(ended) + " ended"});
  call.FRespond(JsonReply(200, json::object{{"name", name}, {"ended", ended}}));
}
