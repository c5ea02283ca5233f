/*
 * Builds the server's parts and connects them through callbacks. The constructor makes the loop,
 * both listeners, the lobby, the relay, the status report, the metrics and the operator desk, and
 * starts the timers, but opens no listener: FormCreate and FinishStartUp do that later. Text from
 * a lobby connection then goes through the ServerSocket handlers to FLobby, and chunks from a
 * relay connection through the DuelServerSocket handlers to FRelay. Both listeners share one
 * memory budget and one admission control. The destructor detaches and stops the parts before the
 * members are destroyed.
 */
#include "app/MainForm.h"

#include "access/BanStore.h"
#include "app/LogDirectory.h"
#include "app/OperatorDesk.h"
#include "app/ServerMetrics.h"
#include "chatlog/ChatSpool.h"
#include "config/SettingForm.h"
#include "console/Console.h"
#include "directory/ServerStatus.h"
#include "lobby/Lobby.h"
#include "metrics/MetricsServer.h"
#include "net/EventLoop.h"
#include "net/Listener.h"
#include "net/ReverseResolver.h"
#include "net/Timer.h"
#include "relay/Relay.h"

#include <boost/asio/post.hpp>
#include <stdexcept>

// Members are initialised in the order the class declares them, not the order written here, so
// FOptions and FLoop must be declared before FNotices, which uses both.
TMainForm::TMainForm(boost::asio::io_context& io, TServerOptions options)
    : FOptions(std::move(options)),
      FLoop(std::make_unique<TEventLoop>(io)), FNotices(std::make_unique<TNoticePath>(*FLoop, FOptions.FErrorWindow)) {
  FLoop->OnError = [this](const std::exception& error) { ReportError(error); };

  FServerSocket = std::make_unique<TListener>(*FLoop);
  FServerSocket->OnAccept = [this](TConnection& connection) { ServerSocketAccept(connection); };
  FServerSocket->OnRead = [this](TConnection& connection, std::string_view text) { ServerSocketClientRead(connection, text); };
  FServerSocket->OnDisconnect = [this](TConnection& connection) { ServerSocketClientDisconnect(connection); };

  FDuelServerSocket = std::make_unique<TListener>(*FLoop);
  FDuelServerSocket->OnAccept = [this](TConnection& connection) { DuelServerSocketAccept(connection); };
  FDuelServerSocket->OnRead = [this](TConnection& connection, std::string_view chunk) { DuelServerSocketClientRead(connection, chunk); };
  FDuelServerSocket->OnDisconnect = [this](TConnection& connection) { DuelServerSocketClientDisconnect(connection); };

  // Output a client does not read counts against the memory budget like what it sends.
  FServerSocket->SetBudget(&FBudget);
  FDuelServerSocket->SetBudget(&FBudget);
  // The relay callbacks registered below use FRelay, which is created further down. They look it
  // up when called, so it has to exist by the time a relay connection can arrive, not yet here.
  FAdmission.Watch(*FServerSocket);
  // A relay connection comes from where a user paired for a relayed duel is.
  FAdmission.WatchRelay(*FDuelServerSocket, {[this](const TPeerAddress& address) { return FRelay->AllowedFrom(address); },
                                             [this] { return FRelay->Unbound(FDuelServerSocket->ConnectionCount()); },
                                             [](const TConnection& connection) { return TRelay::Bound(connection); }});
  FAdmission.SetMaxConnections(FOptions.FMaxConnections);
  // Applies the limits FSettings holds at construction; the settings file is read only later, in
  // FormCreate.
  ApplyLimits();

  TLobbyOptions lobbyOptions{FOptions.FClock, FOptions.FUnixClock, [this](const TPeerAddress& address, TReverseHandler onDone) {
                                LookUpHostName(address, std::move(onDone));
                              }};
  lobbyOptions.FForcedCloseAfter = FOptions.FForcedCloseAfter;
  FLobby = std::make_unique<TLobby>(*FLoop, FUserList, FSettings, FChatHistory, *FNotices, FBudget, std::move(lobbyOptions));
  FBans = std::make_unique<TBanStore>(*FLoop);
  FRelay = std::make_unique<TRelay>(FUserList, FSettings.FLimits, FBudget);
  FServerStatus = std::make_unique<TServerStatus>(*FLoop, FSettings, [this] { return FUserList.Count(); }, FOptions.FPostTimeout);
  // Dereferences FLobby, FBans and FRelay, so these must be created above; the metrics and the
  // desk are built from it and come after.
  const TServerParts parts{*FLoop,  FOptions, *FServerSocket, *FDuelServerSocket, FUserList, FSettings, FChatHistory,
                           *FLobby, *FBans,   *FRelay,        FAdmission,         FBudget};
  FMetrics = std::make_unique<TServerMetrics>(parts, *FServerStatus);
  FMetrics->Server().OnHealth = [this] { return HealthProblem(); };
  TDeskHooks hooks{[this] { SaveSettings(); }, SettingsPath(),
                   [this](const std::string& line) {
                     if (OnLogInfo)
                       OnLogInfo(line);
                   },
                   [this](const std::string& error) { ReportError(error); }};
  FDesk = std::make_unique<TOperatorDesk>(std::move(hooks), parts, *FNotices);

  // Both timers run from the creation of the application object to its end.
  FStatusTimer = std::make_unique<TTimer>(*FLoop, FOptions.FStatusInterval, [this] { StatusTimerTimer(); });
  FServerTimer = std::make_unique<TTimer>(*FLoop, FOptions.FServerInterval, [this] { ServerTimerTimer(); });
  FStatusTimer->Start();
  FServerTimer->Start();
  // The check may come round many times a day, but DeleteOldLogs stores the day in FLogSweepDay
  // before it does anything else, so a sweep runs once per date even when it reports errors.
  FLogSweepTimer = std::make_unique<TTimer>(*FLoop, FOptions.FLogSweepCheckInterval, [this] {
    if (FLobby->Now().DayNumber() != FLogSweepDay)
      DeleteOldLogs();
  });
  FLogSweepTimer->Start();
}

TMainForm::~TMainForm() {
  FNotices->SetView(nullptr);
  // The lobby was given a plain pointer to the spool in StartChatSpool; it is taken back before
  // the spool is destroyed.
  FLobby->SetChatSpool(nullptr);
  // The console asks the desk: it goes first.
  FConsole.reset();
  FDesk.reset();
  // Stopped before the members go, since the timer callbacks reach into the lobby and the status
  // report.
  FStatusTimer->Stop();
  FServerTimer->Stop();
  FLogSweepTimer->Stop();
  FMetrics->Close();
  FServerSocket->Close();
  FDuelServerSocket->Close();
}

// FinishStartUp calls this and OpenDuelServerSocket through member pointers and turns an exception
// from either into a listener start failure.
void TMainForm::OpenServerSocket() { FServerSocket->Open(FOptions.FBindAddress, FOptions.FLobbyPort); }

void TMainForm::CloseServerSocket() {
  FServerSocket->Close();
  FLobby->ForgetConnections();
}

// An address in the options wins over the one in the settings. A failure is only reported, so
// start-up goes on without the metrics.
void TMainForm::OpenMetrics() {
  try {
    FMetrics->Open(FOptions.FMetricsAddress.value_or(FSettings.FMetricsAddress));
  } catch (const std::exception& error) {
    ReportError(error);
  }
}

// Gives the first problem found, or an empty string when there is none. The dialog is asked about
// first because the listeners are closed while it waits, and their message would hide the real
// reason. Once FStarted is set, an open dialog no longer counts as a problem.
std::string TMainForm::HealthProblem() const {
  if (SettingForm() && !FStarted)
    return "waiting for the first-start settings dialog in the console";
  if (!FServerSocket->Active())
    return "the lobby is not listening on port " + std::to_string(FOptions.FLobbyPort);
  if (!FDuelServerSocket->Active())
    return "the relay is not listening on port " + std::to_string(FOptions.FRelayPort);
  return LogDirectoryProblem().value_or(std::string());
}

void TMainForm::ServerSocketAccept(TConnection& connection) { FLobby->HandleAccept(connection); }

void TMainForm::ServerSocketClientRead(TConnection& connection, std::string_view text) { FLobby->HandleLobbyData(text, connection); }

void TMainForm::ServerSocketClientDisconnect(TConnection& connection) { FLobby->HandleDeparture(connection); }

void TMainForm::OpenDuelServerSocket() { FDuelServerSocket->Open(FOptions.FBindAddress, FOptions.FRelayPort); }

void TMainForm::DuelServerSocketAccept(TConnection& connection) { FRelay->HandleAccept(connection); }

void TMainForm::DuelServerSocketClientRead(TConnection& connection, std::string_view chunk) { FRelay->HandleDuelData(chunk, connection); }

void TMainForm::DuelServerSocketClientDisconnect(TConnection& connection) { FRelay->EndRelay(connection); }

// The resolver is made at the first lookup. If that fails, FResolver stays empty and the next
// lookup tries again.
void TMainForm::LookUpHostName(const TPeerAddress& address, TReverseHandler onDone) {
  if (!FResolver) {
    try {
      FResolver = std::make_unique<TReverseResolver>(FLoop->Context(), TReverseResolverOptions{.FWait = FOptions.FLookupTimeout, .FServers = FOptions.FNameServers});
    } catch (const std::exception& error) {
      // Without a resolver the login goes on, its host unknown; the operator hears why.
      ReportError(error.what());
      // Posted rather than called, so onDone runs from the loop after this method has returned and
      // never inside the caller's own call.
      boost::asio::post(FLoop->Context(), [onDone = std::move(onDone)] { onDone({TReverseAnswer::TKind::Unknown, {}}); });
      return;
    }
  }
  FResolver->Lookup(address, std::move(onDone));
}

// Hands over plain numbers, so a later change to FSettings.FLimits takes effect in FAdmission and
// FBudget only after another call. The values must not be negative: the cast to std::size_t would
// turn -1 into the largest possible limit.
void TMainForm::ApplyLimits() {
  FAdmission.SetMaxPerAddress(static_cast<std::size_t>(FSettings.FLimits.FMaxConnectionsPerAddress));
  FAdmission.SetConnectRate(static_cast<double>(FSettings.FLimits.FConnectRate));
  FBudget.SetBudget(static_cast<std::size_t>(FSettings.FLimits.FMemoryBudget));
  FAdmission.SetMaxUnboundRelays(static_cast<std::size_t>(FSettings.FLimits.FMaxUnboundRelayConnections));
}

void TMainForm::StatusTimerTimer() { FLobby->BroadcastAllStatus(); }

void TMainForm::ServerTimerTimer() { PostServerStatus(); }

// Callers that pass no handler, such as the server timer and FinishStartUp, get one that throws
// the error text as an exception and ignores a null error. A caller with its own handler decides
// for itself what a failure means.
void TMainForm::PostServerStatus(std::function<void(const std::string* error)> onDone) {
  if (!onDone)
    onDone = [](const std::string* error) {
      if (error != nullptr)
        throw std::runtime_error(*error);
    };
  FServerStatus->PostServerStatus(std::move(onDone));
}

