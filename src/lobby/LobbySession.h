#pragma once
#include "framing/LineAssembler.h"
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
};

/// What the lobby keeps of one lobby connection: its incomplete line, its message rate,
/// the messages it sent that have not run yet, its pending login and its users. It goes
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

  bool LoginPending() const { return FLoginWait != 0; }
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
  /// and wait behind the pending login; the rest wait for their turn of the rates.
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
  /// That message is a chat line among those waiting for the broadcast budget.
  bool FBroadcastWaiting = false;
  /// The login waiting for its host name: its wait number (0: none) and its read.
  std::uint64_t FLoginWait = 0;
  std::uint64_t FLoginRead = 0;
  /// The users logged in on this connection, in the order they arrived.
  std::vector<std::weak_ptr<TUserInfo>> FUsers;

private:
  std::shared_ptr<std::size_t> FCarried;
  std::size_t FCarriedNoted = 0;
};
