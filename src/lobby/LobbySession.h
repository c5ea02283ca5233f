#pragma once
#include "framing/LineAssembler.h"
#include "lobby/CommandTable.h"
#include "net/Connection.h"
#include "net/ConnectionSession.h"
#include "net/Delay.h"
#include "net/TokenBucket.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TUserInfo;

/// A complete message the connection sent that has not run yet.
struct THeldMessage {
  std::string FLine;
  /// The read it came in: the connection's reads are numbered from 1.
  std::uint64_t FRead = 0;
  /// Its row, once found (null: a plain message, dropped after its turn).
  const TCommand* FCommand = nullptr;
  bool FRouted = false;
};

/// What the lobby keeps of one lobby connection: its incomplete line, its message rate,
/// the messages it sent that have not run yet, its suspension and its users. It goes
/// with the connection (see TConnection::Session).
class TLobbySession : public TConnectionSession {
public:
  explicit TLobbySession(TTokenBucket::TTime now, std::shared_ptr<std::size_t> carried)
      : FMessages(now), FCarried(std::move(carried)) {}
  ~TLobbySession() override;

  /// The connection's session, made at its first use; carried is the lobby's count of
  /// the bytes all sessions carry.
  static TLobbySession& Of(TConnection& connection, const std::shared_ptr<std::size_t>& carried);
  /// The connection's session; null before its first use and once it has gone.
  static TLobbySession* Find(const TConnection& connection) { return static_cast<TLobbySession*>(connection.Session()); }

  /// A handler suspended the session: what follows waits behind it until it is resumed.
  bool Suspended() const { return FSuspension != 0; }
  /// Some message waits for its turn of the rates.
  bool WaitsForTurn() const { return FHeld.size() > FPassed; }
  /// The first message waiting for its turn; only while WaitsForTurn.
  THeldMessage& NextForTurn() { return FHeld[FPassed]; }
  /// Bytes of the held messages, both kinds.
  std::size_t HeldBytes() const { return FPassedBytes + FWaitingBytes; }
  /// The users of this connection whose records are still there, in order of arrival.
  TUserInfo* FirstUser() const;
  TUserInfo* LastUser() const;
  TUserInfo* UserNamed(std::string_view name) const;
  /// Tells the lobby's count what this session carries now: its incomplete line and the
  /// messages waiting for their turn.
  void NoteCarried();

  TLineAssembler FAssembler;
  TTokenBucket FMessages;
  /// The one queue of held messages, oldest first: the first FPassed have had their turn
  /// and wait behind the suspension; the rest wait for their turn of the rates.
  std::deque<THeldMessage> FHeld;
  std::size_t FPassed = 0;
  std::size_t FPassedBytes = 0;
  std::size_t FWaitingBytes = 0;
  /// The number of the latest read.
  std::uint64_t FRead = 0;
  /// The read of the message being handled now.
  std::uint64_t FReadOfMessage = 0;
  /// Runs the messages waiting for their turn when it comes.
  std::unique_ptr<TDelay> FResume;
  /// The first message waiting for its turn is a login already counted as held by its
  /// address's rate.
  bool FLoginDelayCounted = false;
  /// That message is a broadcast among those waiting for the budget.
  bool FBroadcastWaiting = false;
  /// The suspension in force: its ticket (0: none) and the read of the message that
  /// suspended the session.
  std::uint64_t FSuspension = 0;
  std::uint64_t FSuspendedRead = 0;
  /// The users logged in on this connection, in the order they arrived.
  std::vector<std::weak_ptr<TUserInfo>> FUsers;

private:
  std::shared_ptr<std::size_t> FCarried;
  std::size_t FCarriedNoted = 0;
};
