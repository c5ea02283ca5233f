#pragma once
#include "accounts/Role.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One operator account as the accounts file keeps it: no secret in the clear.
struct TOperatorAccount {
  std::string FName;
  TRole FRole = TRole::kViewer;
  /// libsodium's argon2id string ("$argon2id$v=19$m=...").
  std::string FPasswordHash;
  /// The API tokens' hashes (TokenHash), oldest first.
  std::vector<std::string> FTokenHashes;
  bool operator==(const TOperatorAccount&) const = default;
};

/// Accounts a file may hold; one more is refused.
inline constexpr std::size_t kMaxAccounts = 256;
/// API tokens an account holds at most; a new one beyond replaces the oldest.
inline constexpr std::size_t kMaxTokensPerAccount = 8;
/// An accounts file longer than this is not read: it cannot be one the server wrote.
inline constexpr std::size_t kMaxAccountsFileBytes = 1 << 20;

/// A name is 1 to 32 of a-z, 0-9, '_' and '-', starting with a letter: it goes into log
/// lines, the audit trail, ban notes and the file's fields without any quoting, and one
/// case only so that two accounts never look alike. "console" and "expiry" name the
/// token's holder and the bans' timer in the audit trail and are taken.
bool IsAccountName(std::string_view name);
/// Why the name is not one (for the operator), or nothing when it is.
std::optional<std::string> AccountNameProblem(std::string_view name);

/// A line of the file: "name<TAB>role<TAB>password hash<TAB>token hashes", the token
/// hashes separated by single spaces, "-" for none. No field can hold a tab or a space.
std::string AccountLine(const TOperatorAccount& account);

/// The accounts a file's text holds, and what is wrong with it.
struct TAccountsText {
  std::vector<TOperatorAccount> FAccounts;
  /// One text per line that was skipped, naming its number ("line 3: ...").
  std::vector<std::string> FProblems;
};

/// Reads the file's text: blank lines and lines starting with '#' are skipped, and so is
/// every line that is not a well-formed account (a bad name, role, hash or token hash, a
/// name already read, more than kMaxAccounts), each with a problem.
TAccountsText ParseAccounts(std::string_view text);
/// The whole file: a comment that says what the fields are, then one line per account.
std::string BuildAccounts(const std::vector<TOperatorAccount>& accounts);

/// The account of that name in the list, or null.
const TOperatorAccount* FindAccount(const std::vector<TOperatorAccount>& accounts, std::string_view name);
TOperatorAccount* FindAccount(std::vector<TOperatorAccount>& accounts, std::string_view name);
