/*
 * Decides who a credential speaks for: the token kept in a private file, an account's API token
 * known by its hash, or a session id. TryToken turns a bearer token into an identity, or charges
 * the miss to one failure credit shared by all addresses and to the tally that TakeWrongTokens
 * empties. Sessions live in FSessions under the hash of their id. SetAccounts has to run at each
 * change of the accounts, since it rebuilds the token owners and brings the sessions into line.
 */
#include "console/ConsoleAuth.h"

#include "accounts/Secrets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

bool IsTokenText(std::string_view text) {
  return text.size() == 2 * TConsoleAuth::kSecretBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

/// The token in the file when the file is fit to keep one, else empty.
std::string ReadToken(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at a symbolic link itself, so a link fails the regular-file test. Any group or
  // other bit disqualifies the file: 0640 & 077 leaves 040, 0600 leaves 0.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return {};
  std::ifstream file(path, std::ios::binary);
  std::string text;
  std::getline(file, text);
  // getline has dropped the newline that WriteToken appends, so exactly 64 hex digits must remain;
  // a carriage return would make 65 and count as no token.
  return IsTokenText(text) ? text : std::string();
}

void WriteToken(const std::filesystem::path& path, const std::string& token) {
  auto fail = [&](const char* what) {
    throw std::runtime_error(std::string("Cannot ") + what + " the console token file " + path.string() + ": " + std::strerror(errno));
  };
  std::filesystem::path temporary = path;
  // Beside the target, so the rename stays within one directory. A leftover of that name goes
  // first, because O_EXCL refuses an existing file.
  temporary += ".new";
  ::unlink(temporary.c_str());
  // Made private from its first byte; the rename then replaces any older file at once.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    fail("create");
  std::string text = token + "\n";
  // The umask can take bits from the mode given to open; fchmod sets exactly 0600. A short write
  // counts as a failure.
  bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // close and unlink may change errno, so the failure's own value is kept and put back for the
    // message.
    error = written ? errno : error;
    ::unlink(temporary.c_str());
    errno = error;
    fail("write");
  }
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until the buffer is full.
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error(std::string("No random bytes from the system: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char byte : raw) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  // Differences are gathered over the whole length; leaving at the first one would tell by time
  // how much matched.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

void TConsoleAuth::LoadOrCreateToken(const std::filesystem::path& path) {
  FTokenPath = std::filesystem::absolute(path);
  FToken = ReadToken(FTokenPath);
  if (!FToken.empty())
    return;
  std::string token = RandomHex(kSecretBytes);
  WriteToken(FTokenPath, token);
  // Set only once the file is written: if WriteToken throws, FToken stays empty and CheckToken
  // refuses everything.
  FToken = std::move(token);
}

// Two empty texts compare equal, so without the first test an empty candidate would pass before a
// token is loaded.
bool TConsoleAuth::CheckToken(std::string_view candidate) const { return !FToken.empty() && SecretsEqual(candidate, FToken); }

namespace {

// Credit grows by one a second up to kFailureBurst: 0.5 left 2 seconds ago is 2.5 now, and 9 left
// 5 seconds ago is 10.
double CreditAt(double credit, std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - since).count();
  return std::min(TConsoleAuth::kFailureBurst, credit + std::max(0.0, seconds));
}

}  // namespace

bool TConsoleAuth::Throttled(std::chrono::steady_clock::time_point now) const { return CreditAt(FFailureCredit, FCreditTime, now) < 1; }

std::optional<TIdentity> TConsoleAuth::TokenIdentity(std::string_view candidate) const {
  if (CheckToken(candidate))
    return TIdentity{"console", TRole::kAdmin};
  // Only a text of a token's form is hashed: what a client sends is bounded by the header's
  // bound anyway, but there is no need to hash it.
  if (candidate.size() != 2 * kSecretBytes)
    return std::nullopt;
  auto owner = FTokenOwners.find(TokenHash(candidate));
  if (owner == FTokenOwners.end())
    return std::nullopt;
  // The role is read from the account at each call, so a changed role applies to its tokens at
  // once.
  const TOperatorAccount* account = FindAccount(FAccounts, owner->second);
  return account ? std::optional<TIdentity>(TIdentity{account->FName, account->FRole}) : std::nullopt;
}

std::optional<TIdentity> TConsoleAuth::TryToken(std::string_view candidate, std::string_view address, std::chrono::steady_clock::time_point now) {
  if (std::optional<TIdentity> identity = TokenIdentity(candidate))
    return identity;
  NoteWrong(address);
  // Ten misses at one instant take the credit from 10 to 0, and Throttled then holds until a
  // second has passed. A right token returns above and costs nothing.
  FFailureCredit = std::max(0.0, CreditAt(FFailureCredit, FCreditTime, now) - 1);
  FCreditTime = now;
  return std::nullopt;
}

void TConsoleAuth::NoteWrong(std::string_view address) {
  ++FWrongTokens.FCount;
  std::vector<std::string>& seen = FWrongTokens.FAddresses;
  if (seen.size() < kMaxWrongTokenAddresses && std::find(seen.begin(), seen.end(), address) == seen.end())
    seen.emplace_back(address);
}

TConsoleAuth::TWrongTokens TConsoleAuth::TakeWrongTokens() { return std::exchange(FWrongTokens, {}); }

std::string TConsoleAuth::NewSession(const TIdentity& identity) {
  // The identity's own oldest session makes room.
  std::size_t held = 0;
  auto oldest = FSessions.end();
  for (auto session = FSessions.begin(); session != FSessions.end(); ++session) {
    if (session->second.FIdentity.FWho != identity.FWho)
      continue;
    ++held;
    if (oldest == FSessions.end() || session->second.FSerial < oldest->second.FSerial)
      oldest = session;
  }
  // At 16 held, the oldest goes before the new one is added, so the identity stays at 16. Serials
  // run across all identities; only their order matters.
  if (held >= kMaxSessions)
    FSessions.erase(oldest);
  std::string id = RandomHex(kSecretBytes);
  FSessions[TokenHash(id)] = {identity, FNextSerial++};
  return id;
}

// The pointer leads into FSessions: it stays good while other sessions are added, but not once its
// own session is erased.
const TIdentity* TConsoleAuth::Session(std::string_view id) const {
  if (id.size() != 2 * kSecretBytes)
    return nullptr;
  auto found = FSessions.find(TokenHash(id));
  return found == FSessions.end() ? nullptr : &found->second.FIdentity;
}

std::size_t TConsoleAuth::EndSessions(std::string_view who) {
  return std::erase_if(FSessions, [&](const auto& entry) { return entry.second.FIdentity.FWho == who; });
}

std::size_t TConsoleAuth::SessionCount(std::string_view who) const {
  return static_cast<std::size_t>(std::count_if(FSessions.begin(), FSessions.end(), [&](const auto& entry) { return entry.second.FIdentity.FWho == who; }));
}

void TConsoleAuth::SetAccounts(std::vector<TOperatorAccount> accounts) {
  FAccounts = std::move(accounts);
  FTokenOwners.clear();
  for (const TOperatorAccount& account : FAccounts)
    for (const std::string& hash : account.FTokenHashes)
      FTokenOwners.emplace(hash, account.FName);
  for (auto session = FSessions.begin(); session != FSessions.end();) {
    TIdentity& identity = session->second.FIdentity;
    // "console" has no account behind it, so its sessions outlive every change of the accounts and
    // keep their role.
    const TOperatorAccount* account = identity.FWho == "console" ? nullptr : FindAccount(FAccounts, identity.FWho);
    if (identity.FWho != "console" && !account) {
      session = FSessions.erase(session);
      continue;
    }
    if (account)
      identity.FRole = account->FRole;
    ++session;
  }
}
