/*
 * Keeps the console's operator accounts in step with the accounts file, and edits that file. A
 * timer compares the file's status with the one last seen; a difference, or a reload, has FWorker
 * read the file, and Apply hands the outcome to FAuth. Password checks and edits go through
 * FWorker too: the work function gets its own copies and touches no member, while the completion
 * function updates the desk and answers the caller. Open must come first, since it sets the path
 * that the rest uses.
 */
#include "console/AccountDesk.h"

#include "accounts/AccountsFile.h"
#include "accounts/Secrets.h"
#include "net/Timer.h"

#include <utility>

namespace {

using TKind = TAccountsEditError::TKind;

bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_mode == b.st_mode;
}

}  // namespace

TOperatorAccount MakeAccount(const std::string& name, TRole role, const std::string& password) {
  // Both checks come before the hashing, so a refused name or password costs no hash.
  if (auto problem = AccountNameProblem(name))
    throw TAccountsEditError(TKind::kInvalid, *problem);
  if (std::string problem = PasswordProblem(password); !problem.empty())
    throw TAccountsEditError(TKind::kInvalid, problem);
  return {name, role, HashPassword(password), {}};
}

void AddAccount(const std::string& path, const TOperatorAccount& account) {
  // The name and the count are checked inside the edit, against the list being edited rather than
  // one read earlier.
  EditAccountsFile(path, [&](std::vector<TOperatorAccount>& accounts) {
    if (FindAccount(accounts, account.FName))
      throw TAccountsEditError(TKind::kNameTaken, "there is an account named " + account.FName + " already");
    if (accounts.size() >= kMaxAccounts)
      throw TAccountsEditError(TKind::kInvalid, "there are " + std::to_string(kMaxAccounts) + " accounts already");
    accounts.push_back(account);
  });
}

void RemoveAccount(const std::string& path, const std::string& name) {
  EditAccountsFile(path, [&](std::vector<TOperatorAccount>& accounts) {
    // erase_if returns how many it removed; zero means the name was not there.
    if (!std::erase_if(accounts, [&](const TOperatorAccount& account) { return account.FName == name; }))
      throw TAccountsEditError(TKind::kNoAccount, "no account is named " + name);
  });
}

std::string AddAccountToken(const std::string& path, const std::string& name) {
  std::string token = NewApiToken();
  EditAccountsFile(path, [&](std::vector<TOperatorAccount>& accounts) {
    TOperatorAccount* account = FindAccount(accounts, name);
    if (!account)
      throw TAccountsEditError(TKind::kNoAccount, "no account is named " + name);
    std::vector<std::string>& hashes = account->FTokenHashes;
    hashes.push_back(TokenHash(token));
    // Drops from the front, where the oldest hashes are. Were the limit 3, a fourth token would
    // push out the first.
    if (hashes.size() > kMaxTokensPerAccount)
      hashes.erase(hashes.begin(), hashes.end() - kMaxTokensPerAccount);
  });
  // The account keeps only the hash, so this return is the one chance to show the token.
  return token;
}

TAccountDesk::TAccountDesk(TEventLoop& loop, TConsoleAuth& auth, std::function<void(const std::string&)> onProblem)
    : FAuth(auth), FOnProblem(std::move(onProblem)), FWorker(loop),
      FWatch(std::make_unique<TTimer>(loop, kWatchInterval, [this] { Check(false); })) {}

// The timer's callback holds this desk, so it is stopped before the members go.
TAccountDesk::~TAccountDesk() { FWatch->Stop(); }

void TAccountDesk::Open(const std::string& path) {
  FPath = path;
  // Read directly rather than through FWorker, so the accounts, or the refusal, are in place when
  // Open returns.
  Apply(ReadAccountsFile(FPath));
  FWatch->Start();
}

void TAccountDesk::Reload() { Check(true); }

void TAccountDesk::Check(bool always) {
  struct stat now {};
  const bool exists = ::stat(FPath.c_str(), &now) == 0;
  // Nothing to do if the file is still absent or its status is unchanged. Appearing or vanishing
  // makes exists differ from FSeen and leads to a read.
  if (!always && exists == FSeen.has_value() && (!exists || SameStatus(now, *FSeen)))
    return;
  FWorker.Run([path = FPath] { return ReadAccountsFile(path); }, [this](TAccountsRead read) { Apply(std::move(read)); });
}

void TAccountDesk::Apply(TAccountsRead read) {
  // What was read is at least as new as this status: a change after it is seen next time.
  struct stat now {};
  if (::stat(FPath.c_str(), &now) == 0)
    FSeen = now;
  else
    FSeen.reset();
  if (!read.FRefusal.empty()) {
    // Refused whole: no account works until it is mended; console.token still does.
    if (read.FRefusal != FToldRefusal)
      FOnProblem("Operator accounts not loaded: " + read.FRefusal);
    // Remembered so that the same refusal is told once, however often the file is read; a good
    // read clears it, and a later refusal is told again.
    FToldRefusal = read.FRefusal;
    FAuth.SetAccounts({});
    return;
  }
  FToldRefusal.clear();
  for (const std::string& problem : read.FProblems)
    FOnProblem(FPath + ": " + problem + "; that line is skipped");
  FAuth.SetAccounts(std::move(read.FAccounts));
}

bool TAccountDesk::CheckPassword(std::string name, std::string password, std::function<void(std::optional<TIdentity>)> done) {
  // On false, done is never called and the caller must answer by itself; on true the answer comes
  // through done.
  if (FPendingChecks >= kMaxPendingChecks)
    return false;
  ++FPendingChecks;
  const TOperatorAccount* account = FindAccount(FAuth.Accounts(), name);
  std::optional<TIdentity> identity;
  std::string hash;
  if (account) {
    identity = TIdentity{account->FName, account->FRole};
    hash = account->FPasswordHash;
  }
  FWorker.Run(
      [password = std::move(password), hash = std::move(hash)]() mutable {
        // An unknown name leaves hash empty. The comma expression then runs VerifyNoPassword and
        // yields false whatever that does, so such a name takes the same way through FWorker and
        // done as a wrong password.
        const bool right = hash.empty() ? (VerifyNoPassword(password), false) : VerifyPassword(password, hash);
        std::fill(password.begin(), password.end(), '\0');
        return right;
      },
      [this, name = std::move(name), identity, done = std::move(done)](bool right) {
        // Lowered before done is called, so done may itself start another check.
        --FPendingChecks;
        // The account may have gone, or changed its role, while the hash ran.
        const TOperatorAccount* now = FindAccount(FAuth.Accounts(), name);
        if (!right || !now)
          return done(std::nullopt);
        // Built from the account as it is now, so a role changed in the meantime is the one
        // granted.
        done(TIdentity{now->FName, now->FRole});
      });
  return true;
}

void TAccountDesk::Edit(std::function<TEditResult()> work, TEditDone done) {
  FWorker.Run(
      [work = std::move(work), path = FPath]() {
        TEditResult result;
        // Only TAccountsEditError becomes a failure in the result; other exceptions leave the work
        // function.
        try {
          result = work();
        } catch (const TAccountsEditError& error) {
          result.FFailure = error.Kind();
          result.FError = error.what();
        }
        // The file is read again even after a failed edit, so Apply gets the list as it stands on
        // disk.
        return std::make_pair(result, ReadAccountsFile(path));
      },
      [this, done = std::move(done)](std::pair<TEditResult, TAccountsRead> answer) {
        // In force before the answer: the next request meets the change.
        Apply(std::move(answer.second));
        done(std::move(answer.first));
      });
}

void TAccountDesk::Add(std::string name, TRole role, std::string password, TEditDone done) {
  Edit(
      [path = FPath, name = std::move(name), role, password = std::move(password)] {
        // MakeAccount runs inside the work, so the hashing is done there and a bad name or
        // password reaches done as a failed result instead of being thrown at the caller of Add.
        AddAccount(path, MakeAccount(name, role, password));
        return TEditResult{};
      },
      std::move(done));
}

void TAccountDesk::Remove(std::string name, TEditDone done) {
  Edit(
      [path = FPath, name = std::move(name)] {
        RemoveAccount(path, name);
        return TEditResult{};
      },
      std::move(done));
}

void TAccountDesk::NewToken(std::string name, TEditDone done) {
  Edit(
      [path = FPath, name = std::move(name)] {
        TEditResult result;
        // FToken carries the token itself to done.
        result.FToken = AddAccountToken(path, name);
        return result;
      },
      std::move(done));
}
