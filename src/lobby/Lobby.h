#pragma once
#include "access/AccessLogBudget.h"
#include "access/AccessLogFile.h"
#include "access/AccessOutcome.h"
#include "access/DenyList.h"
#include "access/DenyListLoader.h"
#include "base/Clock.h"
#include "framing/Framing.h"
#include "lobby/CommandTable.h"
#include "lobby/LobbyStats.h"
#include "lobby/LoginAttempt.h"
#include "lobby/SessionGate.h"
#include "lobby/StatusPace.h"
#include "net/Delay.h"
#include "net/PeerAddress.h"
#include "net/ReverseAnswer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TChatHistory;
class TChatSpool;
class TConnection;
class TEventLoop;
class TNoticeSink;
class TMemoryBudget;
class TUserInfo;
class TUserList;
struct TSettings;

/// How the lobby reads the time and looks up host names (tests inject their own).
struct TLobbyOptions {
  TClock FClock = SystemLocalTime;
  TUnixClock FUnixClock = SystemUnixTime;
  /// The reverse lookup of a login's peer address (used while FDNSFlag is on).
  TReverseLookup FLookUp;
  /// The free space of the log directory, and how little of it makes it low.
  TAccessLogBudget::TFreeSpace FLogFreeSpace = &TAccessLogBudget::LogDirectoryFreeBytes;
  std::uint64_t FMinLogFreeBytes = TAccessLogBudget::kDefaultMinFreeBytes;
  /// A user the operator puts out that has not left after this long is disconnected.
  std::chrono::milliseconds FForcedCloseAfter{2000};
};

/// The lobby: its command table gives each command word its handler (login, presence,
/// chat and duels), its fewest fields and its cost, which the session gate takes before
/// it runs the handler; announces departures and sends the broadcasts. Owns the gate, the day's access log and the deny list; what it keeps of
/// one connection (a login waiting for its host name among it) is the connection's
/// TLobbySession. Shares the registry, the settings, the chat history and the memory
/// budget with the rest of the server.
/// Sends only queue (see TConnection), so no handler here sees a user vanish mid-way.
class TLobby {
public:
  /// Messages held behind a login that waits for its host name beyond this many bytes
  /// close the connection.
  static constexpr std::size_t kMaxHeldBehindLogin = TSessionGate::kMaxHeldWhileSuspended;

  TLobby(TEventLoop& loop, TUserList& users, const TSettings& settings, TChatHistory& chat, TNoticeSink& notices,
         TMemoryBudget& budget, TLobbyOptions options);
  ~TLobby();
  TLobby(const TLobby&) = delete;
  TLobby& operator=(const TLobby&) = delete;

  // ---- connections, framing and dispatch ----
  static constexpr std::string_view kClosedNotLoggedIn = "login timeout";
  static constexpr std::string_view kClosedLineTooLong = TSessionGate::kClosedLineTooLong;
  static constexpr std::string_view kClosedHeldTooMuch = TSessionGate::kClosedHeldTooMuch;
  /// A new lobby connection has until the login deadline to log a user in.
  void HandleAccept(TConnection& connection);
  /// Hands a read to the gate, which cuts it into messages and runs each one's handler
  /// from the command table in its turn (messages past the connection's rate, and logins
  /// past its address's, wait and the connection is not read meanwhile); raises the
  /// users-changed notification at the end.
  void HandleLobbyData(std::string_view text, TConnection& connection);
  /// The departure handling of a lobby connection that has gone.
  void HandleDeparture(TConnection& connection);
  /// Forgets every connection's state (the listener dropped them all).
  void ForgetConnections();
  /// Bytes held in incomplete lines and messages waiting for their turn, all connections
  /// together.
  std::size_t CarriedBytes() const;

  // ---- broadcasts ----
  /// Sends one message to every registered user (the frame is built once); returns the
  /// bytes each got.
  std::size_t BroadcastLine(std::string_view text);
  std::string BuildStatusBody() const;
  /// The address text the lobby sends for a connection (see TLobbySession::AddressText);
  /// empty once it has closed.
  static const std::string& AddressText(const TConnection& connection);
  /// The periodic list: it goes whatever the window, and the event lists after it wait
  /// for its bytes' time at StatusBytesPerSecond.
  void BroadcastAllStatus();
  /// Returns the bytes each user got.
  std::size_t BroadcastUpdateStatus();
  /// Whole lists to everyone share one window: StatusCoalesceMs, or as long as the last
  /// list takes at StatusBytesPerSecond when that is longer. In a quiet lobby each event's
  /// list goes to every user at once. Within the window of the last list sent to
  /// everyone, the others get one list at the window's end naming everyone there by then:
  /// AllStatus when a login fell in it, else UpdateStatus.
  /// The list of a login that has just registered the newcomer; in a window the newcomer
  /// still gets its own at once.
  void BroadcastLoginStatus(TConnection& newcomer);
  /// The UpdateStatus of a user's departure or status change.
  void BroadcastStatusChange();

  // ---- login and access control ----
  // Each command handler returns the bytes each user got of a line it broadcast on the
  // sender's account (the gate charges them to the broadcast budget).

  /// Records the attempt, tests it and logs the user in. With FDNSFlag on, the steps
  /// after the host-name lookup run in a later event, and the connection's session is
  /// suspended until then. Throws the integer error and the file error.
  std::size_t HandleNewUser(const TFields& fields, TConnection& connection);
  /// Registers a user on this lobby connection, whose session links to the record: the
  /// last step of a successful login.
  TUserInfo& RegisterUser(std::string_view name, TConnection& connection, std::string_view statusWord,
                          std::string_view waitWord);
  /// Loads today's access log; a failure leaves the list as it was.
  void LoadAccessLog();
  /// Loads "AccessDeny.txt"; a failure leaves the list as it was. Blocks while the list
  /// is built: for start-up, before anything listens.
  void LoadDenyList();
  /// Reloads "AccessDeny.txt" with the list built off the loop; the list in force serves
  /// until the new one is ready, then onDone runs (see TDenyListLoader).
  void ReloadDenyList(std::function<void(std::optional<std::size_t> entries)> onDone);
  const std::vector<std::string>& AccessLog() const { return FAccessLog; }
  /// The outcome of each line of AccessLog, index for index.
  const std::vector<TAccessOutcome>& AccessOutcomes() const { return FAccessOutcomes; }
  std::int32_t AccessLogDay() const { return FAccessLogDay; }
  std::vector<std::string> DenyEntries() const { return FDenyList->Entries(); }
  std::size_t DenyEntryCount() const { return FDenyList->Size(); }
  /// The line of the deny list file where a NUL byte ended the list in force, if one did.
  std::optional<std::size_t> DenyListNulLine() const { return FDenyList->NulLine(); }
  void SetDenyEntries(const std::vector<std::string>& entries) { FDenyList = std::make_shared<const TDenyList>(entries); }
  /// The deny list in force, to share with a worker that reads it off the loop; a reload
  /// puts another in its place and never changes this one.
  std::shared_ptr<const TDenyList> DenyListInForce() const { return FDenyList; }

  // ---- presence, chat and duels ----
  std::size_t HandleUserInfo(const TFields& fields, TConnection& connection);
  std::size_t HandleChat(const TFields& fields, TConnection& connection);
  std::size_t HandleRequestDuel(const TFields& fields, TConnection& connection);
  std::size_t HandleDuelOK(const TFields& fields, TConnection& connection);
  std::size_t HandleDuelNG(const TFields& fields, TConnection& connection);
  std::size_t HandleRequestServerDuel(const TFields& fields, TConnection& connection);
  std::size_t HandleServerDuelOK(const TFields& fields, TConnection& connection);

  // ---- the operator's verbs ----
  static constexpr std::string_view kClosedByOperator = "forced disconnect";
  /// Puts out the user of that login number: the operator's message first when there is
  /// one, then "Admin,AccessDeny"; a client that has not left after FForcedCloseAfter is
  /// disconnected. False when no user has the number.
  bool Kick(std::uint64_t id, const std::optional<std::string>& message);
  /// The operator speaks to everyone: a line of the chat history and a chat message to
  /// every user, in the operator's name.
  void Announce(std::string_view text);

  // ---- chat history and time ----
  /// Appends text, a space and the time stamp to the chat history, and to the chat spool
  /// when there is one, then tells the notices.
  void AddChatLine(std::string_view text);
  /// Where every chat line is written as it is added (null: nowhere), so that a crash
  /// loses none.
  void SetChatSpool(TChatSpool* spool) { FChatSpool = spool; }
  std::string TimeStamp() const;
  TLocalTime Now() const { return FOptions.FClock(); }

  /// Logins by outcome and chat lines, since the lobby was made.
  const TLobbyStats& Stats() const { return FStats; }
  /// Access lines left out, by why.
  const TAccessLogBudget& AccessLogBudget() const { return FAccessLogBudget; }

private:
  /// The protocol's rows: the first row whose word is field 1 wins.
  TCommandTable MakeCommandTable();
  /// The user that field 0 names when it is registered on this connection, else null.
  TUserInfo* FindSender(const TFields& fields, const TConnection& connection) const;
  /// What a negotiation message that names its own sender does.
  enum class TToSender { kIgnored, kPassedOn };
  /// Passes a negotiation message on to the user named in field 2; true when it went to
  /// a registered addressee.
  bool PassOn(const TFields& fields, TConnection& connection, std::string_view word, TToSender toSender);
  /// Closes the relay connections of the users on this lobby connection, which runs the
  /// relay's disconnect handling for each while the users are still registered.
  void EndRelaysOf(const TConnection& connection);
  /// Closes every open relayed-duel proposal made to a user of this lobby connection.
  void CloseServerDuelProposals(const TConnection& connection);

  /// The rest of a login once the host name is known: record, test, reply, register,
  /// announce; returns the bytes of the arrival each user got. A null or closed
  /// connection only gets its attempt recorded.
  std::size_t CompleteNewUser(const TLoginAttempt& attempt, std::string_view hostName, TConnection* connection);
  /// Writes the attempt's access line unless its address is past its daily budget, or
  /// the disk is low and the attempt failed. Throws the file error.
  void RecordAccessLine(std::string line, const TPeerAddress& address, TAccessOutcome outcome, const TLocalTime& today);
  void StartHostLookup(TLoginAttempt attempt, TConnection& connection);
  /// The lookup of the login that suspended its session with this ticket answered (or
  /// timed out): completes the login (a connection gone meanwhile only gets its attempt
  /// recorded) and resumes the session.
  void HostNameFound(const std::weak_ptr<TConnection>& weak, std::uint64_t ticket, const TLoginAttempt& attempt,
                     TReverseAnswer answer);
  std::string BuildChatReplay(std::int32_t wanted) const;
  /// The operator's chat message, framed as a user's chat is.
  std::string OperatorChat(std::string_view text) const;
  /// Tells the operator when the list just loaded ended at a NUL byte of the file.
  void TellOfNulByte();
  /// Sends everyone the list under that word; returns the bytes each got.
  std::size_t BroadcastStatus(std::string_view word);
  /// True while whole lists to everyone are gathered rather than sent.
  bool InStatusWindow(std::chrono::steady_clock::time_point now) const;
  /// Sends everyone the list now (AllStatus or UpdateStatus); nothing more is owed.
  void SendStatusToEveryone(bool all, std::chrono::steady_clock::time_point now);
  /// Owes everyone a list at the end of the current window, starting it if need be.
  void OweStatus(bool all, std::chrono::steady_clock::time_point now);
  /// The end of a window: the one list that the events within it owe everyone.
  void EndStatusWindow();

  TEventLoop& FLoop;
  TUserList& FUserList;
  const TSettings& FSettings;
  TChatHistory& FChatHistory;
  TChatSpool* FChatSpool = nullptr;
  TNoticeSink& FNotices;
  TMemoryBudget& FBudget;
  TLobbyOptions FOptions;

  std::vector<std::string> FAccessLog;
  std::vector<TAccessOutcome> FAccessOutcomes;
  std::int32_t FAccessLogDay = 0;
  TAccessLogFile FAccessLogFile;
  TAccessLogBudget FAccessLogBudget;
  std::shared_ptr<const TDenyList> FDenyList = std::make_shared<const TDenyList>();
  TDenyListLoader FDenyListLoader;
  /// When and how large the whole lists to every user were: the window they open.
  TStatusPace FStatusPace;
  /// Pending while the users are owed the list of the events gathered in a window.
  TDelay FStatusWindow;
  /// The list owed at the window's end is AllStatus (a login fell in it).
  bool FOwedAllStatus = false;
  /// Lookups that answer after the lobby is gone find this expired.
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
  TLobbyStats FStats;
  const TCommandTable FCommands;
  /// Last: its pending resumptions go before anything they would reach.
  TSessionGate FGate;
};
