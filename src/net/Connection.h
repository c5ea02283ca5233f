#pragma once
#include "net/CloseCause.h"
#include "net/ConnectionSession.h"
#include "net/Frame.h"
#include "net/MemoryBudget.h"
#include "net/PeerAddress.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

class TEventLoop;
class TListener;

/// One accepted client connection. Owned by its listener; everyone else refers to it
/// by pointer and compares by identity.
///
/// The re-entry contract, which every handler codes to:
/// - Send and Write only queue (Write first hands the socket what it takes at once).
///   Neither closes anything or runs a disconnect handling, so a walk over the users may
///   send freely and a record looked up before a send is still there after it.
/// - A handler that wants a connection gone calls RequestClose. The close, and the
///   listener's disconnect handling with it, run once the output of the current turn of
///   the loop has been written: never inside the handler that asked. A queue over its
///   bound and a failed write close the same way.
/// - Close runs the disconnect handling at once, to its end. Only the loop's end-of-turn
///   pass calls it, and a disconnect handling that must close a dependent connection
///   before it goes on (a user's relay connection when the user leaves).
/// - However it closed, the object stays valid until the event during which it closed has
///   ended.
class TConnection : public std::enable_shared_from_this<TConnection> {
public:
  /// Output queued beyond this many bytes closes the connection. A healthy client on a
  /// slow link keeps far less waiting: the largest routine burst is one status list per
  /// 5 s (about 40 bytes a user, so 400 KB at 10,000 users) and the kernel's own send
  /// buffer absorbs the first few hundred kilobytes.
  static constexpr std::size_t kMaxQueuedBytes = 8u << 20;

  TConnection(TListener& listener, TEventLoop& loop, boost::asio::ip::tcp::socket socket, TPeerAddress peer, std::uint64_t id);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  std::uint64_t Id() const { return FId; }
  bool Connected() const { return FConnected; }
  /// The peer's address; none once closed.
  const TPeerAddress& Peer() const;
  TListener& Listener() const { return FListener; }
  /// This connection and the others its listener holds from the same address.
  std::size_t ConnectionsFromItsAddress() const;

  /// Queues bytes; they leave at the end of the current turn. Does nothing once closed or
  /// once a close has been requested. Never closes inline (see the contract above).
  void Send(TFrame frame);
  void Send(std::string_view bytes) { Send(MakeFrame(std::string(bytes))); }
  /// Writes at once what the socket takes when nothing is queued before it; the rest is
  /// queued as Send queues it. For relayed bytes, which gain nothing from waiting.
  void Write(std::string_view bytes);

  /// Asks for the close: it runs, with the disconnect handling, once the current turn's
  /// output has been written. Nothing is read from the connection meanwhile. Once only;
  /// the first cause given is the one counted.
  void RequestClose(std::string_view cause = kClosedAsked);
  bool CloseRequested() const { return FCloseScheduled; }
  /// Why it closed (or is about to); empty while open.
  std::string_view CloseCause() const { return FCloseCause; }
  /// Asks for the close, with this cause, unless the deadline is cleared or set anew
  /// within the time.
  void SetDeadline(std::chrono::milliseconds after, std::string_view cause);
  void ClearDeadline();

  /// Reads nothing more until ReleaseReads (what arrives waits in the socket, and so
  /// in the sender's own TCP window).
  void HoldReads();
  void ReleaseReads();
  /// Closes now and runs the listener's disconnect handling to its end before it
  /// returns; once only (see the contract above for who may call it).
  void Close();

  std::size_t QueuedBytes() const { return FQueuedBytes; }

  /// What the subsystem serving this connection keeps of it (null until set). It goes
  /// once the disconnect handling has ended, or when the listener drops the connection:
  /// a handler must not keep it across a Close of its connection.
  TConnectionSession* Session() const { return FSession.get(); }
  void SetSession(std::unique_ptr<TConnectionSession> session) { FSession = std::move(session); }
  /// This connection's account with the memory budget; it closes when the connection does.
  TMemoryShare& MemoryShare() { return FMemoryShare; }

  /// Reads no more until `other` has written all it has queued or has closed: bytes
  /// passed on to a slow reader then wait in the sender's own TCP window instead of
  /// in our memory. Does nothing when `other` has nothing queued.
  void HoldReadsUntilDrained(TConnection& other);

  /// Writes what is queued, in one gathered write; the rest waits for writability.
  void Flush();
  /// Starts waiting for readable data.
  void StartReading();

private:
  friend class TListener;
  friend class TEventLoop;
  /// Closes without any disconnect handling (the listener itself is closing).
  void Drop();
  /// What was kept of the connection goes: after its disconnect handling, or with a Drop
  /// by the listener.
  void EndSession() { FSession.reset(); }
  void OnReadable();
  void WaitWritable();
  /// Tells the connections holding their reads for this one that it has drained.
  void ReleaseHeldReaders();
  void ResumeReads();
  /// Reads again as a new event, behind the events that are ready now.
  void ReadAgainSoon();
  /// Tells the listener's budget what the queue holds once a write has left it waiting.
  void NoteQueued();

  TListener& FListener;
  TEventLoop& FLoop;
  boost::asio::ip::tcp::socket FSocket;
  std::uint64_t FId;
  TPeerAddress FPeer;
  bool FConnected = true;
  bool FFlushScheduled = false;
  /// The event loop's round that last wrote this connection.
  std::uint64_t FFlushedInRound = 0;
  /// Released by the event loop with the crowd of shared addresses: written in the next
  /// round without waiting again.
  bool FCrowdTurn = false;
  bool FWaitingWritable = false;
  bool FCloseScheduled = false;
  bool FReadsHeld = false;
  bool FReadsHeldByOwner = false;
  bool FReadDeferred = false;
  std::string_view FCloseCause;
  /// Made at the first deadline.
  std::unique_ptr<boost::asio::steady_timer> FDeadline;
  std::vector<std::weak_ptr<TConnection>> FHeldReaders;
  std::vector<TFrame> FQueue;
  std::size_t FFrontIndex = 0;
  std::size_t FFrontOffset = 0;
  std::size_t FQueuedBytes = 0;
  /// What the budget was last told the queue holds.
  std::size_t FQueuedNoted = 0;
  TMemoryShare FMemoryShare{*this};
  std::unique_ptr<TConnectionSession> FSession;
};
