#pragma once
#include "accounts/OperatorAccounts.h"
#include "accounts/Role.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// Who a credential speaks for: the account's name ("console" for the token of
/// console.token) and what it may do.
struct TIdentity {
  std::string FWho;
  TRole FRole = TRole::kViewer;
};

/// Who may use the operator console: the holder of the token, which lives in a file that
/// only the server's user can read (an admin, "console"); the operator accounts, by their
/// API tokens; and the browsers that logged in with either (their sessions). The token
/// is never written anywhere but that file; of the accounts' secrets only hashes are kept.
class TConsoleAuth {
public:
  /// Sessions of one identity beyond this: its own oldest one ends, so an account that
  /// logs in again and again ends nobody else's.
  static constexpr std::size_t kMaxSessions = 16;
  /// Bytes of randomness in the token and in each session id.
  static constexpr std::size_t kSecretBytes = 32;

  /// Takes the token from the file, or writes a new one there (mode 0600) when the file
  /// is missing, malformed, not ours or readable by anyone else. Throws
  /// std::runtime_error when a new token cannot be written.
  void LoadOrCreateToken(const std::filesystem::path& path);
  /// Where the token is kept, absolute.
  const std::filesystem::path& TokenPath() const { return FTokenPath; }

  /// True when the candidate is the token; the time taken does not tell where they differ.
  bool CheckToken(std::string_view candidate) const;
  /// The identity of a bearer token: console.token's, or an account's API token.
  std::optional<TIdentity> TokenIdentity(std::string_view candidate) const;
  /// Wrong tokens in a burst beyond this many, then more than one a second: the answers
  /// to the next wrong ones are held back (Throttled). The right token is never refused:
  /// guessing a 256-bit token is hopeless at any rate, and a flood of wrong ones (any
  /// local process can send them) must not lock the operator out.
  static constexpr double kFailureBurst = 10;
  /// The answer to a wrong token while Throttled waits this long, so a guesser gets a
  /// handful of tries a second at most.
  static constexpr std::chrono::milliseconds kWrongTokenDelay{1000};
  /// The login's and the API's test of a token: as CheckToken; a wrong one counts against
  /// the rate above and among the wrong tokens to report.
  std::optional<TIdentity> TryToken(std::string_view candidate, std::string_view address = {},
                                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  /// Counts a wrong credential from address (a token or a password) among those to report.
  void NoteWrong(std::string_view address);
  /// The wrong tokens since the last call, and the addresses they came from (at most a
  /// few, in the order first seen), for the audit trail's line a minute.
  struct TWrongTokens {
    std::uint64_t FCount = 0;
    std::vector<std::string> FAddresses;
  };
  TWrongTokens TakeWrongTokens();
  /// The addresses a summary names at most.
  static constexpr std::size_t kMaxWrongTokenAddresses = 8;
  bool Throttled(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
  /// Starts a session for the identity and returns its id.
  std::string NewSession(const TIdentity& identity = {"console", TRole::kAdmin});
  bool CheckSession(std::string_view id) const { return Session(id) != nullptr; }
  /// The identity of a session, or null when there is none of that id.
  const TIdentity* Session(std::string_view id) const;
  /// Ends every session of the account; how many there were.
  std::size_t EndSessions(std::string_view who);
  std::size_t SessionCount(std::string_view who) const;

  /// The accounts in force from now: a removed account's sessions and tokens stop working
  /// at once, and a session of an account whose role changed has the new role.
  void SetAccounts(std::vector<TOperatorAccount> accounts);
  const std::vector<TOperatorAccount>& Accounts() const { return FAccounts; }

private:
  std::string FToken;
  std::filesystem::path FTokenPath;
  struct TSession {
    TIdentity FIdentity;
    /// Sessions of its identity started before it.
    std::uint64_t FSerial = 0;
  };
  /// By the hash of the session id (TokenHash): found in one lookup whose time tells
  /// nothing of the id.
  std::unordered_map<std::string, TSession> FSessions;
  std::uint64_t FNextSerial = 0;
  std::vector<TOperatorAccount> FAccounts;
  /// The accounts' API tokens: by hash, the account's name.
  std::unordered_map<std::string, std::string> FTokenOwners;
  TWrongTokens FWrongTokens;
  double FFailureCredit = kFailureBurst;
  std::chrono::steady_clock::time_point FCreditTime{};
};

/// Random bytes from the system as lowercase hex. Throws std::runtime_error when the
/// system has none to give.
std::string RandomHex(std::size_t bytes);

/// Compares in time that depends on the lengths only.
bool SecretsEqual(std::string_view a, std::string_view b);
