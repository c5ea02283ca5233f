#include "console/Console.h"

#include "accounts/AccountsFile.h"
#include "accounts/Secrets.h"
#include "console/ApiRouter.h"
#include "console/ConsoleMessages.h"
#include "console/ConsoleRequest.h"
#include "console/ConsoleServer.h"
#include "console/ConsoleSocket.h"
#include "console/Operator.h"
#include "net/Timer.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>

TConsole::TConsole(TEventLoop& loop, TOperator& server, TConsoleOptions options)
    : FServer(server), FAccounts(loop, FAuth, [this](const std::string& problem) { FServer.ReportProblem(problem); }),
      FWrongLoginDelay(options.FWrongLoginDelay), FHttp(std::make_unique<TConsoleServer>(loop, FAuth)) {
  FHttp->OnAttach = [this](TConsoleSocket& socket) { OnAttach(socket); };
  FHttp->OnDetach = [this] { OnDetach(); };
  FHttp->OnMessage = [this](TConsoleSocket& socket, std::string_view text) { OnMessage(socket, text); };
  FHttp->OnApiRequest = [this](const TConsoleRequest& request, std::function<void(TConsoleReply)> respond) {
    FApiContext->FApi = FServer.Api();
    RouteApiRequest(request, *FApiContext, std::move(respond));
  };
  FHttp->OnPasswordLogin = [this](const TConsoleRequest& request, std::function<void(TConsoleReply)> respond) {
    PasswordLogin(request, std::move(respond));
  };
  FHttp->OnLogin = [this](const std::string& who, const std::string& address) { FServer.Audit({{who, address}, "login", {}, {}, "ok"}); };
  FFlushTimer = std::make_unique<TTimer>(loop, options.FFlushInterval, [this] { Flush(); });
  FWrongTokenTimer = std::make_unique<TTimer>(loop, options.FWrongTokenReport, [this] { ReportWrongTokens(); });
  FSampleTimer = std::make_unique<TTimer>(loop, options.FSampleInterval, [this] { Sample(); });
}

TConsole::~TConsole() {
  FFlushTimer->Stop();
  FSampleTimer->Stop();
  FWrongTokenTimer->Stop();
  FHttp->OnDetach = nullptr;
  FHttp->Close();
}

void TConsole::Open(std::uint16_t port, const std::filesystem::path& tokenPath) {
  FAuth.LoadOrCreateToken(tokenPath);
  FAccounts.Open((FAuth.TokenPath().parent_path() / kAccountsPath).string());
  FHttp->Open(port);
  FApiContext.emplace(TApiContext{FAuth, FAccounts, FHttp->Port(), FServer.Api(), FCodec,
                                  [this](const TAuditEntry& entry) { FServer.Audit(entry); }});
  FSampleTimer->Start();
  FWrongTokenTimer->Start();
}

std::uint16_t TConsole::Port() const { return FHttp->Port(); }

std::string TConsole::Address() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }

std::size_t TConsole::PageCount() const { return FHttp->SocketCount(); }

void TConsole::Notice(const TNotice& notice) {
  switch (notice.FKind) {
  case TNotice::TKind::kUsersChanged:
    // With no page open there is nothing to keep up to date: a page that opens later
    // gets everything at once.
    if (FFlushing)
      FUpdates.UsersChanged();
    break;
  case TNotice::TKind::kChatLine:
    FStats.ChatLine();
    if (FFlushing)
      FUpdates.ChatLine(notice.FText);
    break;
  case TNotice::TKind::kError: FUpdates.Error(notice.FText); break;
  case TNotice::TKind::kDialogOpened: DialogOpened(); break;
  case TNotice::TKind::kDialogClosed: Broadcast({{"t", "dialog"}, {"open", false}}); break;
  case TNotice::TKind::kMessage: Broadcast({{"t", "message"}, {"text", FCodec.ToUtf8(notice.FText)}}); break;
  }
}

void TConsole::DialogOpened() {
  boost::json::object message{{"t", "dialog"}};
  boost::json::value state = DialogState();
  if (state.is_object())
    message = state.as_object();
  message["t"] = "dialog";
  Broadcast(message);
}

void TConsole::Flush(const TConsoleSocket* except) {
  if (!FUpdates.Pending())
    return;
  TConsoleUpdates::TBatch batch = FUpdates.Take();
  boost::json::object message{{"t", "update"}};
  // The server's side of RefreshUserLists: the rows as the registry holds them now. Most
  // notifications (one after every lobby read) change nothing the lists show.
  if (batch.FUsers) {
    boost::json::array rows = UserRows(FServer.UserRows(), FCodec);
    if (rows != FShownRows) {
      message["users"] = rows;
      FShownRows = std::move(rows);
    }
  }
  if (batch.FChatReset)
    message["chatReset"] = TextLines(FServer.ChatLines(), FCodec);
  else if (!batch.FChat.empty())
    message["chat"] = TextLines(batch.FChat, FCodec);
  if (batch.FStats)
    message["stats"] = StatsObject(FStats);
  if (!batch.FErrors.empty())
    message["errors"] = TextLines(batch.FErrors, FCodec);
  if (batch.FErrorsDropped > 0)
    message["errorsDropped"] = batch.FErrorsDropped;
  if (message.size() > 1)
    Broadcast(message, except);
}

void TConsole::Sample() {
  TLocalTime now = FServer.Now();
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", now.FHour % 100, now.FMinute % 100);
  FStats.Sample(time, static_cast<int>(FServer.UserRows().size()));
  if (FFlushing)
    FUpdates.StatsChanged();
}

void TConsole::OnAttach(TConsoleSocket& socket) {
  // The pages already open get what is pending first, so the newcomer's full picture
  // and their updates meet at the same point.
  if (PageCount() > 1)
    Flush(&socket);
  TConsoleUpdates::TBatch pending = FUpdates.Take();
  FShownRows = UserRows(FServer.UserRows(), FCodec);
  boost::json::object hello{
      {"t", "hello"},
      {"history", TextLines(FServer.ChatLines(), FCodec)},
      {"statusWords", TextLines(FServer.StatusWords(), FCodec)},
      {"users", FShownRows},
      {"stats", StatsObject(FStats)},
      {"dialog", DialogState()},
  };
  // Errors from the time when no page was open go to the first page that opens.
  if (!pending.FErrors.empty())
    hello["errors"] = TextLines(pending.FErrors, FCodec);
  if (pending.FErrorsDropped > 0)
    hello["errorsDropped"] = pending.FErrorsDropped;
  Send(socket, hello);
  if (!FFlushing) {
    FFlushing = true;
    FFlushTimer->Start();
  }
}

void TConsole::OnDetach() {
  if (PageCount() > 0 || !FFlushing)
    return;
  FFlushing = false;
  FFlushTimer->Stop();
  // Keep only what a page that opens later would not see otherwise.
  TConsoleUpdates::TBatch batch = FUpdates.Take();
  for (const std::string& text : batch.FErrors)
    FUpdates.Error(text);
}

void TConsole::OnMessage(TConsoleSocket& socket, std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec || !value.is_object())
    return;
  const boost::json::object& message = value.as_object();
  const boost::json::value* type = message.if_contains("t");
  if (!type || !type->is_string())
    return;
  std::string_view kind = type->as_string();
  // Looked up at each command: an ended session or a removed account commands nothing.
  const TIdentity* identity = FAuth.Session(socket.SessionId());
  if (!identity) {
    socket.Close();
    return;
  }
  // The settings are the admins'; forcing users off and reloading the deny list the
  // moderators' too; a viewer watches.
  const TRole needed = kind.starts_with("dialog.") || kind == "settings" ? TRole::kAdmin : TRole::kModerator;
  if (identity->FRole < needed) {
    Send(socket, {{"t", "message"}, {"text", "this needs the " + std::string(RoleName(needed)) + " role"}});
    return;
  }
  const TActor actor{identity->FWho, socket.PeerAddress(), identity->FRole};
  if (kind.substr(0, 7) == "dialog.") {
    OnDialogMessage(socket, kind, message, actor);
    return;
  }
  // While the dialog is open the console window takes no input.
  if (FServer.Dialog())
    return;
  if (kind == "disconnect") {
    // By the login's number, which names exactly one user whatever its name.
    const boost::json::value* id = message.if_contains("id");
    if (id && id->is_int64() && id->as_int64() > 0)
      FServer.Disconnect(static_cast<std::uint64_t>(id->as_int64()), actor);
  } else if (kind == "reloadDeny") {
    FServer.ReloadDenyList(actor);
  } else if (kind == "settings") {
    FServer.OpenSettings();
  }
}

void TConsole::PasswordLogin(const TConsoleRequest& request, std::function<void(TConsoleReply)> respond) {
  const std::uint16_t port = FHttp->Port();
  // As the token's form: only the console's own page logs in.
  if (!IsOwnHost(request.FHost, port) || !IsOwnOrigin(request.FOrigin, port))
    return respond(Reply(403, "text/plain; charset=utf-8", "Forbidden\n"));
  std::string name = FormValue(request.FBody, "name").value_or("");
  std::string password = FormValue(request.FBody, "password").value_or("");
  // Names that no account can have share one key, so junk names take no room of their own.
  const std::string key = IsAccountName(name) ? name : std::string();
  auto wrong = [this, address = std::string(request.FPeer), key](const std::function<void(TConsoleReply)>& respond) {
    const auto now = std::chrono::steady_clock::now();
    // Only a wrong answer ever waits, once the burst is spent; the right password is never
    // held back.
    const bool throttled = FLoginThrottle.Throttled(address, key, now);
    FLoginThrottle.Wrong(address, key, now);
    FAuth.NoteWrong(address);
    TConsoleReply reply = LoginRefused(true);
    if (throttled)
      reply.FDelay = FWrongLoginDelay;
    respond(std::move(reply));
  };
  if (key.empty() || !PasswordProblem(password).empty())
    return wrong(respond);
  const bool queued = FAccounts.CheckPassword(
      name, std::move(password), [this, address = std::string(request.FPeer), wrong, respond](std::optional<TIdentity> identity) {
        if (!identity)
          return wrong(respond);
        FServer.Audit({{identity->FWho, address}, "login", {}, {}, "ok"});
        respond(SessionStarted(FAuth, *identity));
      });
  if (!queued)
    respond(ApiError(503, "too many logins at once: try again"));
}

void TConsole::ReportWrongTokens() {
  TConsoleAuth::TWrongTokens wrong = FAuth.TakeWrongTokens();
  if (wrong.FCount == 0)
    return;
  std::string addresses;
  for (const std::string& address : wrong.FAddresses)
    addresses += (addresses.empty() ? "" : " ") + address;
  FServer.Audit({{"console", addresses}, "login_failed", {}, {}, std::to_string(wrong.FCount)});
}

void TConsole::Broadcast(const boost::json::object& message, const TConsoleSocket* except) {
  FHttp->Broadcast(MakeFrame(boost::json::serialize(message)), except);
}

void TConsole::Send(TConsoleSocket& socket, const boost::json::object& message) { socket.Send(MakeFrame(boost::json::serialize(message))); }
