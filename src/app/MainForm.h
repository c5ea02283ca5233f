#pragma once
#include "config/Settings.h"
#include "app/ServerOptions.h"
#include "lobby/AccessLogFile.h"
#include "lobby/ChatHistory.h"
#include "lobby/Framing.h"
#include "lobby/PendingLogins.h"
#include "registry/UserList.h"

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TConnection;
class TConsole;
class TEventLoop;
class TListener;
class TOperatorView;
class TRelay;
class TSettingForm;
class TTimer;

/// The application object: owns the listeners, timers, registry, lists and settings for
/// the whole run. Its methods are defined in the folders of the subsystems they serve.
class TMainForm {
public:
  TMainForm(boost::asio::io_context& io, TServerOptions options = {});
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // ---- lifecycle (console/Lifecycle.cpp) ----
  /// The start-up sequence. Errors are reported and skip the remaining steps. Without a
  /// settings file it opens the settings dialog and goes on once that is closed.
  void FormCreate();
  /// The shutdown sequence: releases the registry, closes the lobby listener and writes
  /// the chat transcript. Throws when the transcript cannot be written; the program then
  /// keeps running and a further call tries the transcript again.
  void FormClose();
  /// True once shutdown has begun and the registry has been released.
  bool Closing() const { return FClosing; }
  /// True once start-up has opened both listeners.
  bool Started() const { return FStarted; }
  /// Called by start-up once both listeners are open (the program says where it listens).
  std::function<void()> OnListening;

  // ---- settings dialog (console/SettingDialog.cpp) ----
  /// Opens the settings dialog on the current settings; onClosed runs once it has been
  /// closed, in whatever way. Does nothing while a dialog is open.
  void SettingButtonClick(std::function<void()> onClosed = {});
  /// Closes the open dialog (after a successful OK, a cancel or the close box).
  void CloseSettingForm();
  /// The open settings dialog, or null.
  TSettingForm* SettingForm() const { return FSettingForm.get(); }
  void StatusTimerTimer();
  void ServerTimerTimer();

  // ---- framing and dispatch (lobby/) ----
  /// Reassembles a read's text into messages and dispatches each complete one.
  void HandleLobbyData(std::string_view text, TConnection& connection);
  /// Queues one message with its terminator; nothing for a null or closed connection.
  void SendLine(std::string_view text, TConnection* connection);
  void DispatchLobbyMessage(std::string_view line, TConnection& connection);
  /// Sends one message to every registered user (the frame is built once).
  void BroadcastLine(std::string_view text);
  std::string BuildStatusBody() const;
  void BroadcastAllStatus();
  void BroadcastUpdateStatus();
  void ServerSocketAccept(TConnection& connection);
  void ServerSocketClientRead(TConnection& connection, std::string_view text);
  /// The departure handling.
  void ServerSocketClientDisconnect(TConnection& connection);
  /// Opens the lobby listener; throws when the port cannot be bound.
  void OpenServerSocket();
  /// Closes the lobby listener and every lobby connection, with no departure handling.
  void CloseServerSocket();

  // ---- login and access control (lobby/Login.cpp, lobby/LoginWait.cpp) ----
  /// Records the attempt, tests it and logs the user in. With FDNSFlag on, the steps
  /// after the host-name lookup run in a later event, and the connection's later
  /// messages wait behind them. Throws the integer error and the file error.
  void HandleNewUser(const TFields& fields, TConnection& connection);
  /// Loads today's access log; a failure leaves the list as it was.
  void LoadAccessLog();
  /// Loads "AccessDeny.txt"; a failure leaves the list as it was.
  void LoadDenyList();
  /// A read from the lobby connection begins (its messages may have to wait).
  void NoteLobbyRead(TConnection& connection);
  /// Holds a complete message back while the connection's login waits for its lookup;
  /// false when nothing waits. Closes the connection when too much waits behind it.
  bool DeferLobbyMessage(std::string_view line, TConnection& connection);

  // ---- presence, chat and duels (lobby/Presence.cpp, lobby/Duel.cpp) ----
  void HandleUserInfo(const TFields& fields, TConnection& connection);
  void HandleChat(const TFields& fields, TConnection& connection);
  void HandleRequestDuel(const TFields& fields, TConnection& connection);
  void HandleDuelOK(const TFields& fields, TConnection& connection);
  void HandleDuelNG(const TFields& fields, TConnection& connection);
  void HandleRequestServerDuel(const TFields& fields, TConnection& connection);
  void HandleServerDuelOK(const TFields& fields, TConnection& connection);
  /// The user that field 0 names when it is registered on this connection, else null.
  TUserInfo* FindSender(const TFields& fields, const TConnection& connection) const;
  /// Closes every open relayed-duel proposal made to a user of this lobby connection;
  /// called by the departure handling before the users go.
  void CloseServerDuelProposals(const TConnection& connection);

  // ---- relay ----
  void OpenDuelServerSocket();
  void DuelServerSocketAccept(TConnection& connection);
  void DuelServerSocketClientRead(TConnection& connection, std::string_view chunk);
  void DuelServerSocketClientDisconnect(TConnection& connection);
  TRelay& Relay() { return *FRelay; }

  // ---- settings (config/) ----
  /// Reads the settings file; false when it cannot be opened (nothing changes then).
  /// A conversion or read error leaves with the fields before it already set.
  bool LoadSettings();
  /// Writes every setting to the settings file, replacing it; throws when it cannot be
  /// created or written.
  void SaveSettings();
  /// The settings file: the configured path, or the executable's own path with ".ini".
  std::filesystem::path SettingsPath() const;

  // ---- directory (directory/) ----
  /// One status report when registration is on; returns at once. A failure reaches the
  /// event loop (so the operator): thrown from here when it comes before any wait, else
  /// from the post's completion event. A report already on its way makes this do nothing.
  void PostServerStatus();
  /// As above, with the outcome handed to onDone exactly once instead of thrown: null
  /// when the report completed, was not needed (registration off) or was skipped (one
  /// already running), else the error text. onDone runs before this returns when the
  /// report ends without waiting (off, skipped, bad address, file error), else later
  /// inside an event; an exception from it reaches the event loop.
  void PostServerStatus(std::function<void(const std::string* error)> onDone);
  /// The host's first IPv4 address in dotted decimal, or empty. Blocks for the lookup.
  std::string GetLocalIPAddress();

  // ---- chat history and time ----
  /// Appends text, a space and the time stamp to the chat history.
  void AddChatLine(std::string_view text);
  std::string TimeStamp() const;
  TLocalTime Now() const { return FOptions.FClock(); }

  // ---- the operator ----
  /// Reports an error that left an event handler: to the view and to standard error.
  void ReportError(const std::string& text);
  /// The users-changed notification.
  void NotifyUsersChanged();
  void SetView(TOperatorView* view) { FView = view; }

  // ---- the operator's console (console/Console*.cpp) ----
  /// Opens the console on 127.0.0.1 at the console port and makes it the operator's
  /// view. A failure (port taken, token file not writable) is reported and the server
  /// runs on without a console: false.
  bool OpenConsole();
  /// The start-up output's line naming the console's address and the token file (never
  /// the token); empty while the console is not open.
  std::string ConsoleStartLine() const;
  TConsole* Console() { return FConsole.get(); }
  /// "強制切断": sends "Admin,AccessDeny" to the lobby connection of the user of that
  /// name, and nothing else; nothing when the name is empty or nobody has it.
  void DisconnectMenuClick(std::string_view selectedName);
  /// "アクセス制限更新": reloads the deny list and always tells the operator so.
  void UpdateDenyButtonClick();
  /// The settings dialog's "OK" on its controls as they stand: failed checks go to the
  /// operator one message each; on success the settings are applied and saved and the
  /// dialog closes. Conversion and save errors leave it (the dialog stays open).
  void SettingFormOK();

  TEventLoop& Loop() { return *FLoop; }
  TListener& ServerSocket() { return *FServerSocket; }
  TListener& DuelServerSocket() { return *FDuelServerSocket; }
  const TServerOptions& Options() const { return FOptions; }

  // ---- state ----
  TUserList FUserList;
  TSettings FSettings;
  TChatHistory FChatHistory;
  /// Incomplete text of each lobby connection; only connections that have some.
  std::unordered_map<const TConnection*, std::string> FRecvRest;
  std::vector<std::string> FAccessLog;
  std::int32_t FAccessLogDay = 0;
  std::vector<std::string> FDenyList;

  /// A connection's carry-over beyond this many bytes closes it.
  static constexpr std::size_t kMaxRecvRest = 1u << 20;

private:
  TServerOptions FOptions;
  std::unique_ptr<TEventLoop> FLoop;
  std::unique_ptr<TListener> FServerSocket;
  std::unique_ptr<TListener> FDuelServerSocket;
  std::unique_ptr<TTimer> FStatusTimer;
  std::unique_ptr<TTimer> FServerTimer;
  std::unique_ptr<TRelay> FRelay;
  TOperatorView* FView = nullptr;

  // ---- login state ----
  /// The rest of a login once the host name is known: record, test, reply, register,
  /// announce. A null or closed connection only gets its attempt recorded.
  void CompleteNewUser(const TLoginAttempt& attempt, std::string_view hostName, TConnection* connection);
  void StartHostLookup(TLoginAttempt attempt, TConnection& connection);
  /// The lookup of wait number wait answered (or timed out): completes the login, then
  /// runs what waited behind it.
  void HostNameFound(std::uint64_t connectionId, std::uint64_t wait, std::string hostName);
  /// Runs messages that waited behind a login, one event per read they came in.
  void RunDeferred(TConnection& connection, std::vector<std::vector<std::string>> reads);
  std::string BuildChatReplay(std::int32_t wanted) const;

  TAccessLogFile FAccessLogFile;
  TPendingLogins FPendingLogins;
  /// Lookups that answer after the application object is gone find this expired.
  std::shared_ptr<int> FLoginLife = std::make_shared<int>(0);

  // ---- directory state ----
  /// The HTTP client of the status report; made at the first report.
  std::shared_ptr<class TStatusPost> FStatusPost;

  // ---- console and lifecycle state ----
  void FinishStartUp();
  void WriteChatTranscript();
  std::unique_ptr<TSettingForm> FSettingForm;
  std::function<void()> FSettingFormClosed;
  bool FClosing = false;
  bool FStarted = false;
  /// Last, so it goes first: its pages close while the loop and registry still exist.
  std::unique_ptr<TConsole> FConsole;
};
