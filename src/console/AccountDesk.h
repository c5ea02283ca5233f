#pragma once
#include "accounts/AccountsFile.h"
#include "console/ConsoleAuth.h"
#include "net/WorkQueue.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

class TEventLoop;
class TTimer;

/// The operator accounts as the console keeps them: it loads the accounts file into the
/// console's credentials, follows the file's changes (a check of its status every few
/// seconds, and at once when asked: SIGHUP), and checks passwords and edits the file for
/// the API, all off the loop on a worker thread of its own: argon2id takes a fraction of a
/// second and 64 MiB, one at a time.
class TAccountDesk {
public:
  /// How often the file's status is looked at for a change.
  static constexpr std::chrono::milliseconds kWatchInterval{2000};
  /// Password checks waiting at most. Each one holds the HTTP connection that asked, so
  /// the console's bound on connections (and its share per address) bounds them already;
  /// this only guards that promise.
  static constexpr std::size_t kMaxPendingChecks = 32;

  /// onProblem hears what is wrong with the file (for the operator's log).
  TAccountDesk(TEventLoop& loop, TConsoleAuth& auth, std::function<void(const std::string&)> onProblem);
  ~TAccountDesk();
  TAccountDesk(const TAccountDesk&) = delete;
  TAccountDesk& operator=(const TAccountDesk&) = delete;

  /// Reads the file at path now (start-up) and follows it from then on.
  void Open(const std::string& path);
  const std::string& Path() const { return FPath; }
  /// Reads the file again off the loop, changed or not.
  void Reload();

  /// The account's identity when the password is its own, else nothing; done hears it as
  /// an event of the loop. A name without an account costs as long as one with. False
  /// (and done is not called) when kMaxPendingChecks are waiting.
  bool CheckPassword(std::string name, std::string password, std::function<void(std::optional<TIdentity>)> done);

  /// The edits of the API, each off the loop under the file's lock; done hears the
  /// failure (TAccountsEditError's kind and text) or nothing, after the accounts in force
  /// are the file's again.
  struct TEditResult {
    std::optional<TAccountsEditError::TKind> FFailure;
    std::string FError;
    /// The new token (NewToken only).
    std::string FToken;
  };
  using TEditDone = std::function<void(TEditResult)>;
  void Add(std::string name, TRole role, std::string password, TEditDone done);
  void Remove(std::string name, TEditDone done);
  void NewToken(std::string name, TEditDone done);

private:
  /// Reads the file when its status differs from what was last read (or always).
  void Check(bool always);
  void Apply(TAccountsRead read);
  void Edit(std::function<TEditResult()> work, TEditDone done);

  TConsoleAuth& FAuth;
  std::function<void(const std::string&)> FOnProblem;
  std::string FPath;
  TWorkQueue FWorker;
  std::unique_ptr<TTimer> FWatch;
  /// The status of the file last read: device, inode, size, modification time.
  std::optional<struct stat> FSeen;
  std::size_t FPendingChecks = 0;
  /// The refusal last told, so the watch does not repeat it every few seconds.
  std::string FToldRefusal;
};

/// An account made from a name, a role and a password, with the checks of each: throws
/// TAccountsEditError (kInvalid). Hashes the password: blocking.
TOperatorAccount MakeAccount(const std::string& name, TRole role, const std::string& password);

/// Edits of the accounts file for the command line and the API; each throws
/// TAccountsEditError. Blocking.
void AddAccount(const std::string& path, const TOperatorAccount& account);
void RemoveAccount(const std::string& path, const std::string& name);
/// A new API token for the account (its hash kept, the oldest past kMaxTokensPerAccount
/// dropped); returns the token.
std::string AddAccountToken(const std::string& path, const std::string& name);
