#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/Operator.h"

// What the operator API reads and asks of the server. Texts are Shift-JIS bytes.

struct TServerFacts {
  std::string FVersion;
  /// Unix seconds.
  std::int64_t FStarted = 0;
  std::size_t FUsers = 0;
  std::size_t FDuels = 0;
  /// Every limit key with its value in force.
  std::vector<std::pair<std::string, std::int64_t>> FLimits;
};

struct TUserFacts {
  /// The login's number, unique within the run.
  std::uint64_t FId = 0;
  std::string FName;
  std::string FAddress;
  std::string FHost;
  std::string FStatus;
  std::string FWait;
  /// Unix seconds of the login.
  std::int64_t FSince = 0;
  std::optional<std::string> FPartner;
  /// The user has a partner or a relay connection.
  bool FRelay = false;
  bool FBound = false;
  std::uint64_t FBytesIn = 0;
  std::uint64_t FBytesOut = 0;
};

struct TBanFacts {
  std::string FEntry;
  std::optional<std::int64_t> FExpires;
  std::optional<std::string> FReason;
  /// Who set it and when (Unix seconds), for bans set by the API.
  std::optional<std::string> FSetBy;
  std::optional<std::int64_t> FSetAt;
};

/// A slice of the bans: from offset, at most limit, only entries holding text (Shift-JIS
/// bytes) when it is not empty.
struct TBansQuery {
  std::size_t FOffset = 0;
  std::size_t FLimit = 1000;
  std::string FText;
};

struct TBansPage {
  std::vector<TBanFacts> FBans;
  /// The bans the query matches in all, beyond the slice too.
  std::size_t FTotal = 0;
};

struct TAccessFacts {
  std::string FLine;
  /// "ok", "denied", "name_in_use", "refused"; empty when not known.
  std::string_view FOutcome;
};

/// The answer to a change: an HTTP status, and the error's text (UTF-8) when it failed.
using TApiDone = std::function<void(int status, std::string error)>;

struct TBanRequest {
  std::string FEntry;
  std::optional<std::int64_t> FMinutes;
  std::optional<std::string> FReason;
  /// Only tell what the ban would do; change nothing.
  bool FPreview = false;
  /// Ban even when it would put out every user online, or most of a crowd.
  bool FForce = false;
  TActor FActor;
};

/// A user online that a ban would put out.
struct TOnlineUser {
  std::uint64_t FId = 0;
  std::string FName;
};

/// What a ban would do: the users online whose login it matches, and how many of today's
/// access lines it matches.
struct TBanImpact {
  std::vector<TOnlineUser> FOnline;
  std::size_t FAccessLines = 0;
  /// Refused without force: it would put out every user online (two or more), or more
  /// than half of them and a handful at least.
  bool FNeedsForce = false;
};

/// The answer to a ban: as TApiDone, with what the ban does (or would have done).
using TBanDone = std::function<void(int status, std::string error, const TBanImpact& impact)>;

/// The server's side of the operator API; every call runs inside an event of the loop.
class TOperatorApi {
public:
  virtual ~TOperatorApi() = default;
  virtual TServerFacts ServerFacts() const = 0;
  /// In registry order.
  virtual std::vector<TUserFacts> UserFacts() const = 0;
  /// Sends the message (when there is one) to the user of that login number alone and
  /// forces it off; false when nobody has the number.
  virtual bool Kick(std::uint64_t id, const std::optional<std::string>& message, const TActor& actor) = 0;
  /// Sends the text to everyone as the operator's chat and adds it to the chat history.
  virtual void Announce(std::string_view text, const TActor& actor) = 0;
  /// A slice of the deny list's entries in file order, with what is noted of each; done
  /// hears it later (the list is read off the loop).
  virtual void Bans(const TBansQuery& query, std::function<void(TBansPage)> done) = 0;
  /// Adds the entry to the deny list file; done hears 201 once it is in force and the
  /// users it matches are being forced off, 200 when it was there already (its expiry and
  /// reason are replaced). A preview changes nothing and hears 200; a ban that needs force
  /// and has none hears 409 and changes nothing.
  virtual void Ban(const TBanRequest& request, TBanDone done) = 0;
  /// Takes the entry out of the deny list file; done hears 200 once that is in force,
  /// 404 when it was not there.
  virtual void Unban(const std::string& entry, const TActor& actor, TApiDone done) = 0;
  /// Today's access lines, oldest first.
  virtual std::vector<TAccessFacts> AccessLines() const = 0;
  /// Today's lines of the audit trail (each one JSON object, UTF-8), oldest first.
  virtual const std::deque<std::string>& AuditLines() const = 0;
};
