/*
 * Turns the accounts file's text into accounts and back. ParseAccounts splits the text into lines
 * and gives each candidate to ParseLine, which checks every field before the account is taken;
 * BuildAccounts writes the same format through AccountLine. Only reading checks: the writers put
 * down what they are given, so code that changes an account must keep its fields valid, or the
 * next read skips that line.
 */
#include "accounts/OperatorAccounts.h"

#include "accounts/Secrets.h"

#include <algorithm>

namespace {

// Keeps empty parts, so "a", two tabs and "b" give three parts, and an empty text gives one empty
// part. The parts are views into text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

/// The account a line holds, or why it holds none.
std::optional<TOperatorAccount> ParseLine(std::string_view line, std::string& problem) {
  // Since empty parts count, a trailing tab makes a fifth field and the line is refused.
  const std::vector<std::string_view> fields = Split(line, '\t');
  if (fields.size() != 4) {
    problem = "not four tab-separated fields";
    return std::nullopt;
  }
  if (auto nameProblem = AccountNameProblem(fields[0])) {
    problem = *nameProblem;
    return std::nullopt;
  }
  TOperatorAccount account;
  account.FName = std::string(fields[0]);
  const std::optional<TRole> role = RoleNamed(fields[1]);
  if (!role) {
    problem = "the role is not admin, moderator or viewer";
    return std::nullopt;
  }
  account.FRole = *role;
  if (!IsPasswordHash(fields[2])) {
    problem = "the password hash is not an argon2id string";
    return std::nullopt;
  }
  account.FPasswordHash = std::string(fields[2]);
  // An empty fourth field is refused too: Split gives one empty part, which is no token hash.
  // Doubled spaces between hashes fail the same way.
  if (fields[3] != "-") {
    for (std::string_view hash : Split(fields[3], ' ')) {
      if (!IsTokenHash(hash)) {
        problem = "a token hash is not 64 lowercase hex digits";
        return std::nullopt;
      }
      account.FTokenHashes.emplace_back(hash);
    }
    // Eight tokens pass; with nine the whole account is refused, not cut down to eight.
    if (account.FTokenHashes.size() > kMaxTokensPerAccount) {
      problem = "more than " + std::to_string(kMaxTokensPerAccount) + " tokens";
      return std::nullopt;
    }
  }
  return account;
}

}  // namespace

std::optional<std::string> AccountNameProblem(std::string_view name) {
  // Must come first, since front() below needs a name that is not empty.
  if (name.empty() || name.size() > 32)
    return "a name is 1 to 32 characters";
  if (name.front() < 'a' || name.front() > 'z')
    return "a name starts with a lowercase letter";
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; };
  if (!std::all_of(name.begin(), name.end(), allowed))
    return "a name holds only a-z, 0-9, '_' and '-'";
  if (name == "console" || name == "expiry")
    return "the name \"" + std::string(name) + "\" is the server's own";
  return std::nullopt;
}

bool IsAccountName(std::string_view name) { return !AccountNameProblem(name); }

std::string AccountLine(const TOperatorAccount& account) {
  std::string line = account.FName;
  line.append("\t").append(RoleName(account.FRole)).append("\t").append(account.FPasswordHash).append("\t");
  if (account.FTokenHashes.empty())
    line.append("-");
  for (std::size_t i = 0; i < account.FTokenHashes.size(); ++i)
    line.append(i == 0 ? "" : " ").append(account.FTokenHashes[i]);
  return line;
}

TAccountsText ParseAccounts(std::string_view text) {
  TAccountsText result;
  std::size_t number = 0;
  // Blank and comment lines are counted too, so the number in a problem is the one an editor
  // shows. A text that ends in a newline gives a last empty part, skipped as blank.
  for (std::string_view line : Split(text, '\n')) {
    ++number;
    // For files saved with CRLF line ends: the '\r' would otherwise stay in the fourth field and
    // make it invalid.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    std::string problem;
    std::optional<TOperatorAccount> account = ParseLine(line, problem);
    // The first account of a name wins. This is looked at before the limit, so a repeated name in
    // a full list is reported as repeated.
    if (account && FindAccount(result.FAccounts, account->FName))
      problem = "the name " + account->FName + " again";
    else if (account && result.FAccounts.size() >= kMaxAccounts)
      problem = "more than " + std::to_string(kMaxAccounts) + " accounts";
    else if (account)
      result.FAccounts.push_back(std::move(*account));
    if (!problem.empty())
      result.FProblems.push_back("line " + std::to_string(number) + ": " + problem);
  }
  return result;
}

// ParseAccounts skips the first line for its '#'. Comments that someone added to the file are not
// among the accounts, so they are not written back.
std::string BuildAccounts(const std::vector<TOperatorAccount>& accounts) {
  std::string text = "# lobbyd operator accounts: name, role, password hash (argon2id), API-token hashes; edit with "
                     "`lobbyd operator`\n";
  for (const TOperatorAccount& account : accounts)
    text.append(AccountLine(account)).append("\n");
  return text;
}

const TOperatorAccount* FindAccount(const std::vector<TOperatorAccount>& accounts, std::string_view name) {
  auto found = std::find_if(accounts.begin(), accounts.end(), [&](const TOperatorAccount& account) { return account.FName == name; });
  return found == accounts.end() ? nullptr : &*found;
}

// Casting const away is sound because the list came in as non-const. The pointer holds only until
// the vector moves or removes its elements.
TOperatorAccount* FindAccount(std::vector<TOperatorAccount>& accounts, std::string_view name) {
  return const_cast<TOperatorAccount*>(FindAccount(static_cast<const std::vector<TOperatorAccount>&>(accounts), name));
}
