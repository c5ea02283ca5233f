#pragma once
#include "accounts/OperatorAccounts.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// The accounts file, relative to the working directory, beside console.token.
inline constexpr std::string_view kAccountsPath = "operators.txt";

/// What reading the accounts file found.
struct TAccountsRead {
  std::vector<TOperatorAccount> FAccounts;
  /// Lines skipped (see ParseAccounts).
  std::vector<std::string> FProblems;
  /// Why the whole file was refused (then FAccounts is empty); empty when it was read or
  /// there is none.
  std::string FRefusal;
};

/// Reads the accounts file. None there: no accounts. A file that is not a regular file
/// owned by this process's user, that its group or others may read or write, or that is
/// longer than kMaxAccountsFileBytes is refused whole: anyone who could write it could
/// make an admin, and anyone who could read it could guess passwords off line. Blocking.
TAccountsRead ReadAccountsFile(const std::string& path);

/// An edit that could not be made, and why.
class TAccountsEditError : public std::runtime_error {
public:
  enum class TKind { kNoAccount, kNameTaken, kInvalid, kFile };
  TAccountsEditError(TKind kind, const std::string& text) : std::runtime_error(text), FKind(kind) {}
  TKind Kind() const { return FKind; }

private:
  TKind FKind;
};

/// Edits the accounts file: under an advisory lock (flock on path + ".lock", waited for at
/// most wait) so the server's edits and the command's never lose each other's, it reads
/// the file (refused as ReadAccountsFile refuses), lets edit change the accounts (it
/// throws TAccountsEditError to change nothing), then writes a new file (mode 0600),
/// syncs it and renames it over the old one. Lines that did not read are dropped and
/// named in the error of a refusal only. Throws TAccountsEditError. Blocking.
void EditAccountsFile(const std::string& path, const std::function<void(std::vector<TOperatorAccount>&)>& edit,
                      std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
