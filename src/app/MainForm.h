#pragma once
#include "app/NoticePath.h"
#include "app/ServerOptions.h"
#include "chatlog/ChatHistory.h"
#include "config/Settings.h"
#include "net/Admission.h"
#include "net/MemoryBudget.h"
#include "net/ReverseAnswer.h"
#include "registry/UserList.h"

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TBanStore;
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

/// Why start-up could not finish: the settings file, or a game listener that cannot be opened.
enum class TStartFailure { kSettings, kListener };

/// The application object: owns the loop, the listeners, the timers, the registry, the settings,
/// the chat history and the subsystems; its event handlers forward to the one doing the work. The
/// subsystems' notices reach the operator's view by its notice path, the operator's commands its desk.
class TMainForm {
public:
  TMainForm(boost::asio::io_context& io, TServerOptions options = {});
  ~TMainForm();

  // ---- lifecycle (Lifecycle.cpp) ----
  /// Start-up; an error is reported and skips the rest. Without a settings file the dialog opens first.
  void FormCreate();
  /// Shutdown. Throws when the chat transcript cannot be written; a further call tries it again.
  void FormClose();
  /// True once start-up has opened both listeners; OnListening is called then.
  bool Started() const { return FStarted; }
  std::function<void()> OnListening;
  /// Start-up stopped at an error (already reported), with the error's text: the server
  /// cannot serve. Without it the server stays up as it is, both listeners closed or the
  /// relay's alone.
  std::function<void(TStartFailure failure, const std::string& why)> OnStartFailed;
  /// After a failed start, before the program ends: a spool without a line goes.
  void AbandonStart();
  /// A line of information for the log (old log files deleted); errors go to ReportError.
  std::function<void(const std::string& text)> OnLogInfo;
  /// Deletes the logs in log/ older than LogRetentionDays (when set); start-up and each new day call it.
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
  /// One status report (when registration is on); onDone hears its outcome, else a failure throws.
  void PostServerStatus(std::function<void(const std::string* error)> onDone = nullptr);
  /// Opens /metrics and /healthz at the metrics address, if any; a failure is reported.
  void OpenMetrics();
  /// Why a login could not succeed now, in one line: start-up waits for its dialog, a game
  /// listener is not open, log/ is missing or not writable. Empty while one could.
  std::string HealthProblem() const;

  // ---- settings and their dialog (Settings.cpp) ----
  /// Reads the settings file; false when it cannot be opened (nothing changes then).
  bool LoadSettings();
  /// Writes every setting to the settings file; throws when it cannot be written.
  void SaveSettings();
  /// Puts the limits of the settings into force where they are not read at each use.
  void ApplyLimits();
  /// The settings file: the configured path, or the executable's own path with ".ini".
  std::filesystem::path SettingsPath() const;
  /// Opens the settings dialog (not while one is open); onClosed runs once it closes, however.
  void SettingButtonClick(std::function<void()> onClosed);
  /// The dialog's "OK": a message for each failed check, else applies, saves (or throws) and closes.
  void SettingFormOK();
  /// Closes the open dialog (after a successful OK, a cancel or the close box).
  void CloseSettingForm();
  TSettingForm* SettingForm() const { return FSettingForm.get(); }

  // ---- the operator (Operator.cpp, Reload.cpp) ----
  /// Opens the console on 127.0.0.1 as the operator's view; false (reported) when it cannot.
  bool OpenConsole();
  /// The start-up line naming the console's address and the token file; empty without one.
  std::string ConsoleStartLine() const;
  /// The console's address; empty without one.
  std::string ConsoleAddress() const;
  /// Console pages attached now.
  std::size_t ConsolePageCount() const;
  /// An error for the operator, by the notice path (cut, escaped and collapsed by kind).
  void ReportError(const std::exception& error) { FNotices->ReportError(error); }
  void ReportError(const std::string& text) { FNotices->ReportError(text); }
  /// SIGHUP: reloads the deny list and the limit keys (a bad one keeps them all); onDone hears what.
  void ReloadDenyListAndLimits(std::function<void(const std::string& reloaded)> onDone);

  TEventLoop& Loop() { return *FLoop; }
  TListener& ServerSocket() { return *FServerSocket; }
  TListener& DuelServerSocket() { return *FDuelServerSocket; }
  TServerMetrics& Metrics() { return *FMetrics; }
  int UserCount() const { return FUserList.Count(); }

private:
  friend class TMainFormProbe;

  void FinishStartUp();
  /// Runs one step of start-up as an event (an error is reported and skips the rest), then
  /// tells OnStartFailed when the step failed for a reason that keeps the server from serving.
  void RunStartStep(const std::function<void()>& step);
  /// Writes out an unclean run's spool, then starts this run's (opened now or at the first line).
  void StartChatSpool(bool open);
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
  /// Looks for a new day (FLogSweepDay is the last one swept), whose first tick deletes old logs.
  std::unique_ptr<TTimer> FLogSweepTimer;
  std::int32_t FLogSweepDay = 0;
  /// Made at the first lookup that needs it.
  std::unique_ptr<TReverseResolver> FResolver;
  std::unique_ptr<TLobby> FLobby;
  std::unique_ptr<TBanStore> FBans;
  std::unique_ptr<TRelay> FRelay;
  std::unique_ptr<TServerStatus> FServerStatus;
  /// From start-up on; none when the spool of an earlier run could not be written out.
  std::unique_ptr<TChatSpool> FChatSpool;
  /// After what it reads, so it goes before them.
  std::unique_ptr<TServerMetrics> FMetrics;
  std::unique_ptr<TSettingForm> FSettingForm;
  std::function<void()> FSettingFormClosed;
  /// What the console shows and asks, and the operator API (OperatorDesk.cpp).
  std::unique_ptr<TOperatorDesk> FDesk;
  bool FClosing = false;
  bool FStarted = false;
  /// Set by the step that failed, for RunStartStep to pass on.
  std::optional<std::pair<TStartFailure, std::string>> FStartFailure;
  /// Ended first (before the desk it asks): its pages close while the rest still exists.
  std::unique_ptr<TConsole> FConsole;
};
