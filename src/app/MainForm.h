#pragma once
#include "app/NoticePath.h"
#include "app/ServerOptions.h"
#include "config/Settings.h"
#include "console/Operator.h"
#include "lobby/ChatHistory.h"
#include "net/Admission.h"
#include "net/ReverseAnswer.h"
#include "net/MemoryBudget.h"
#include "registry/UserList.h"

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TChatSpool;
class TConnection;
class TConsole;
class TEventLoop;
class TListener;
class TLobby;
class TOperatorDesk;
class TRelay;
class TReverseResolver;
class TSettingForm;
class TServerMetrics;
class TServerStatus;
class TTimer;

/// The application object: owns the event loop, both listeners, both timers, the
/// registry, the settings, the chat history and the subsystems for the whole run. Its
/// event handlers forward to the subsystem that does the work; it is the operator's
/// side of the console. The subsystems' notices reach the operator's view by its notice path.
class TMainForm : private TOperator {
public:
  TMainForm(boost::asio::io_context& io, TServerOptions options = {});
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // ---- lifecycle (Lifecycle.cpp) ----
  /// The start-up sequence. Errors are reported and skip the remaining steps. Without a
  /// settings file it opens the settings dialog and goes on once that is closed.
  void FormCreate();
  /// The shutdown sequence: releases the registry, closes the lobby listener and writes
  /// the chat transcript. Throws when the transcript cannot be written; the program then
  /// keeps running and a further call tries the transcript again.
  void FormClose();
  bool Closing() const { return FClosing; }
  /// True once start-up has opened both listeners.
  bool Started() const { return FStarted; }
  /// Called by start-up once both listeners are open (the program says where it listens).
  std::function<void()> OnListening;
  /// A line of information for the log (old log files deleted); errors go to ReportError.
  std::function<void(const std::string& text)> OnLogInfo;
  /// With LogRetentionDays set, deletes the access files and chat transcripts in log/
  /// dated more than that many days back and says so; start-up and the first check of
  /// each new day call it.
  void DeleteOldLogs();

  // ---- the listeners and timers ----
  /// Opens the lobby listener; throws when the port cannot be bound.
  void OpenServerSocket();
  /// Closes the lobby listener and every lobby connection, with no departure handling.
  void CloseServerSocket();
  void ServerSocketAccept(TConnection& connection);
  void ServerSocketClientRead(TConnection& connection, std::string_view text);
  void ServerSocketClientDisconnect(TConnection& connection);
  void OpenDuelServerSocket();
  void DuelServerSocketAccept(TConnection& connection);
  void DuelServerSocketClientRead(TConnection& connection, std::string_view chunk);
  void DuelServerSocketClientDisconnect(TConnection& connection);
  void StatusTimerTimer();
  void ServerTimerTimer();

  // ---- the operator's metrics (wired in ServerMetrics.cpp) ----
  /// Opens /metrics and /healthz at the metrics address (none when it is empty). A
  /// failure is reported and the server runs on without them.
  void OpenMetrics();
  /// What /healthz says: both game listeners are open.
  bool Healthy() const;
  TServerMetrics& Metrics() { return *FMetrics; }

  // ---- settings and their dialog (Settings.cpp) ----
  /// Reads the settings file; false when it cannot be opened (nothing changes then).
  bool LoadSettings();
  /// Writes every setting to the settings file; throws when it cannot be written.
  void SaveSettings();
  /// Puts the limits of the settings into force where they are not read at each use.
  void ApplyLimits();
  /// The settings file: the configured path, or the executable's own path with ".ini".
  std::filesystem::path SettingsPath() const;
  /// Opens the settings dialog on the current settings; onClosed runs once it has been
  /// closed, in whatever way. Does nothing while a dialog is open.
  void SettingButtonClick(std::function<void()> onClosed);
  void OpenSettings() override { SettingButtonClick(nullptr); }
  /// The dialog's "OK": failed checks go to the operator one message each; on success
  /// the settings are applied and saved and the dialog closes. Conversion and save
  /// errors leave it (the dialog stays open).
  void SettingFormOK();
  /// Closes the open dialog (after a successful OK, a cancel or the close box).
  void CloseSettingForm();
  TSettingForm* SettingForm() const { return FSettingForm.get(); }

  // ---- the status report ----
  /// One status report when registration is on; a failure reaches the event loop.
  void PostServerStatus();
  /// As above, with the outcome (null or the error text) handed to onDone exactly once.
  void PostServerStatus(std::function<void(const std::string* error)> onDone);
  /// The host's first IPv4 address in dotted decimal, or empty. Blocks for the lookup.
  std::string GetLocalIPAddress();

  // ---- the operator (Operator.cpp) ----
  /// Opens the console on 127.0.0.1 and makes it the operator's view. A failure is
  /// reported and the server runs on without a console: false.
  bool OpenConsole();
  /// The start-up line naming the console's address and the token file; empty without one.
  std::string ConsoleStartLine() const;
  TConsole* Console() { return FConsole.get(); }
  void SetView(TNoticeSink* view) { FNotices->SetView(view); }
  /// Reports an error to the view and to standard error, cut and escaped for showing
  /// and collapsed by kind (a bad number from a client is one kind whatever its text).
  void ReportError(const std::exception& error) { FNotices->ReportError(error); }
  void ReportError(const std::string& text) { FNotices->ReportError(text); }
  /// "強制切断": asks the user of that name to leave, and disconnects it if it has not
  /// left after a short while.
  void Disconnect(std::string_view selectedName) override;
  /// "アクセス制限更新": reloads the deny list and always tells the operator so.
  void ReloadDenyList() override;

  // ---- reload (Reload.cpp) ----
  /// SIGHUP: reloads the deny list and the limit keys of the settings file and puts the
  /// limits in force at once, the deny list once it is built; nothing else changes. A bad
  /// limit keeps all the old ones and is reported. onDone hears what it reloaded, for
  /// the log, once both are in force.
  void ReloadDenyListAndLimits(std::function<void(const std::string& reloaded)> onDone);

  TEventLoop& Loop() { return *FLoop; }
  TListener& ServerSocket() { return *FServerSocket; }
  TListener& DuelServerSocket() { return *FDuelServerSocket; }
  const TServerOptions& Options() const { return FOptions; }
  TUserList& UserList() { return FUserList; }
  TSettings& Settings() { return FSettings; }
  TChatHistory& ChatHistory() { return FChatHistory; }
  TLobby& Lobby() { return *FLobby; }
  TRelay& Relay() { return *FRelay; }
  TAdmission& Admission() { return FAdmission; }
  TMemoryBudget& Budget() { return FBudget; }

private:
  friend class TMainFormProbe;

  // What the console asks (Operator.cpp, Settings.cpp).
  std::vector<TUserRow> UserRows() const override;
  std::vector<std::string> StatusWords() const override;
  const std::deque<std::string>& ChatLines() const override { return FChatHistory.Lines(); }
  TLocalTime Now() const override;
  std::optional<TDialogState> Dialog() const override;
  void DialogAutoIP(bool checked) override;
  void DialogOK(const TDialogState& state) override;
  void DialogCancel() override { CloseSettingForm(); }
  TOperatorApi* Api() override;

  void FinishStartUp();
  void WriteChatTranscript();
  /// Writes out the spool a run that did not stop cleanly left, then starts this run's
  /// (opened now, or at the first chat line).
  void StartChatSpool(bool open);
  /// Tells the operator at start when log/ is missing or not writable; true when it did.
  bool WarnIfNoLogDirectory();
  void LookUpHostName(const TPeerAddress& address, TReverseHandler onDone);

  TServerOptions FOptions;
  TUserList FUserList;
  TSettings FSettings;
  TChatHistory FChatHistory;
  TAdmission FAdmission;
  TMemoryBudget FBudget{static_cast<std::size_t>(TLimits().FMemoryBudget)};
  std::unique_ptr<TEventLoop> FLoop;
  /// Where every subsystem's notices go; it ends at the console once that is open.
  std::unique_ptr<TNoticePath> FNotices;
  std::unique_ptr<TListener> FServerSocket;
  std::unique_ptr<TListener> FDuelServerSocket;
  std::unique_ptr<TTimer> FStatusTimer;
  std::unique_ptr<TTimer> FServerTimer;
  /// Looks for a new day, whose first tick deletes old logs.
  std::unique_ptr<TTimer> FLogSweepTimer;
  /// The day of the last sweep of old logs.
  std::int32_t FLogSweepDay = 0;
  /// Made at the first lookup that needs it.
  std::unique_ptr<TReverseResolver> FResolver;
  std::unique_ptr<TLobby> FLobby;
  std::unique_ptr<TRelay> FRelay;
  std::unique_ptr<TServerStatus> FServerStatus;
  /// From start-up on; none when the spool of an earlier run could not be written out.
  std::unique_ptr<TChatSpool> FChatSpool;
  /// After what it reads, so it goes before them.
  std::unique_ptr<TServerMetrics> FMetrics;
  std::unique_ptr<TSettingForm> FSettingForm;
  /// The operator API's side (OperatorDesk.cpp).
  std::unique_ptr<TOperatorDesk> FDesk;
  std::function<void()> FSettingFormClosed;
  bool FClosing = false;
  bool FStarted = false;
  /// Last, so it goes first: its pages close while the loop and registry still exist.
  std::unique_ptr<TConsole> FConsole;
};
