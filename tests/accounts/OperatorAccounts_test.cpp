// The operator accounts: their line format, the file's refusals and edits, and the hashes
// of their secrets.
#include "accounts/AccountsFile.h"
#include "accounts/OperatorAccounts.h"
#include "accounts/Secrets.h"
#include "support/ServerFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

// A real argon2id string (of "password1"), so lines read as the server's own.
const std::string& SomeHash() {
  // Hashed once, on the first call, and shared by later ones: argon2id is slow on purpose, and the
  // test of the bound alone asks for kMaxAccounts + 1 lines.
  static const std::string hash = HashPassword("password1");
  return hash;
}

const std::string kTokenHash(64, 'a');

// Binary, so bytes compare as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(AccountNames, OnlyOneCaseOfASafeSetAndNotTheServersOwn) {
  struct TRow {
    std::string_view FName;
    bool FGood;
    const char* FWhy;
  };
  // The length limit is shown from both sides, 32 and 33 characters. "console" and "expiry" are
  // well formed and refused only because the audit trail already uses them.
  const TRow rows[] = {
      {"alice", true, "lowercase letters"},
      {"mod_2-b", true, "digits, '_' and '-' after the first letter"},
      {std::string_view("abcdefghijklmnopqrstuvwxyz012345"), true, "32 characters"},
      {"abcdefghijklmnopqrstuvwxyz0123456", false, "33 characters"},
      {"", false, "empty"},
      {"Alice", false, "an uppercase letter: two accounts could look alike"},
      {"1alice", false, "a digit first"},
      {"-alice", false, "a dash first: it would read as an option"},
      {"al ice", false, "a blank splits the line's fields"},
      {"al\tice", false, "a tab splits the line's fields"},
      {"al,ice", false, "a comma"},
      {"al\"ice", false, "a quote goes into JSON and logs"},
      {"ali\xe3\x81\x82", false, "not ASCII"},
      {"console", false, "the token holder's name in the audit trail"},
      {"expiry", false, "the bans' timer in the audit trail"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    EXPECT_EQ(IsAccountName(row.FName), row.FGood) << row.FName;
  }
}

TEST(AccountLines, GoodLinesReadAndBadOnesAreSkippedByNumber) {
  const std::string hash = SomeHash();
  struct TRow {
    std::string FLine;
    bool FGood;
    const char* FWhy;
  };
  // A good line has four fields with one tab between them: name, role, password hash, then token
  // hashes one blank apart or "-" for none. Each bad row breaks one of these rules.
  const std::vector<TRow> rows = {
      {"alice\tadmin\t" + hash + "\t-", true, "no token"},
      {"alice\tviewer\t" + hash + "\t" + kTokenHash + " " + std::string(64, 'b'), true, "two tokens"},
      {"alice\tadmin\t" + hash + "\t-\r", true, "a CR LF line end"},
      {"alice\tadmin\t" + hash, false, "three fields"},
      {"alice\tadmin\t" + hash + "\t-\textra", false, "five fields"},
      {"alice admin " + hash + " -", false, "blanks instead of tabs"},
      {"Alice\tadmin\t" + hash + "\t-", false, "a name that cannot be one"},
      {"alice\troot\t" + hash + "\t-", false, "an unknown role"},
      {"alice\tAdmin\t" + hash + "\t-", false, "a role in another case"},
      {"alice\tadmin\tsecret\t-", false, "a password in the clear is no hash"},
      {"alice\tadmin\t$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA\t-", false, "argon2i, not argon2id"},
      {"alice\tadmin\t" + hash + "\t" + std::string(64, 'A'), false, "a token hash in uppercase"},
      {"alice\tadmin\t" + hash + "\t" + std::string(63, 'a'), false, "a token hash too short"},
      {"alice\tadmin\t" + hash + "\t" + kTokenHash + "  " + kTokenHash, false, "two blanks between token hashes"},
      {"alice\tadmin\t" + hash + "\t", false, "an empty token field (none is '-')"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    const TAccountsText parsed = ParseAccounts("# comment\n\n" + row.FLine + "\n");
    EXPECT_EQ(parsed.FAccounts.size(), row.FGood ? 1u : 0u);
    ASSERT_EQ(parsed.FProblems.size(), row.FGood ? 0u : 1u);
    if (!row.FGood) {
      EXPECT_TRUE(parsed.FProblems[0].starts_with("line 3: ")) << parsed.FProblems[0];
    }
  }
}

TEST(AccountLines, WhatIsBuiltReadsBackAndARepeatedNameCountsOnce) {
  const std::vector<TOperatorAccount> accounts = {
      {"alice", TRole::kAdmin, SomeHash(), {}},
      {"bob", TRole::kModerator, SomeHash(), {kTokenHash, std::string(64, 'c')}},
      {"carol", TRole::kViewer, SomeHash(), {kTokenHash}},
  };
  const std::string text = BuildAccounts(accounts);
  EXPECT_EQ(ParseAccounts(text).FAccounts, accounts);
  const TAccountsText twice = ParseAccounts(text + AccountLine({"alice", TRole::kViewer, SomeHash(), {}}) + "\n");
  ASSERT_EQ(twice.FAccounts.size(), 3u);
  EXPECT_EQ(twice.FAccounts[0].FRole, TRole::kAdmin) << "the first line of a name holds";
  EXPECT_EQ(twice.FProblems, std::vector<std::string>{"line 5: the name alice again"});
}

TEST(AccountLines, NoMoreAccountsThanTheBound) {
  std::string text;
  // The <= makes one line more than the bound. One account is left out and reported as a problem,
  // and the rest still load.
  for (std::size_t i = 0; i <= kMaxAccounts; ++i)
    text += AccountLine({"user" + std::to_string(i), TRole::kViewer, SomeHash(), {}}) + "\n";
  const TAccountsText parsed = ParseAccounts(text);
  EXPECT_EQ(parsed.FAccounts.size(), kMaxAccounts);
  EXPECT_EQ(parsed.FProblems.size(), 1u);
}

TEST(AccountSecrets, PasswordsAreArgon2idAndTokensHashToOneLookup) {
  const std::string hash = HashPassword("correct horse");
  EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
  // Because of the salt, two hashes of one password differ as strings; a match is found with
  // VerifyPassword, which uses the salt kept in the hash.
  EXPECT_NE(HashPassword("correct horse"), hash) << "a salt of its own each time";
  EXPECT_TRUE(VerifyPassword("correct horse", hash));
  EXPECT_FALSE(VerifyPassword("correct horsf", hash));
  EXPECT_FALSE(VerifyPassword("", hash));
  EXPECT_FALSE(VerifyPassword("correct horse", "not a hash"));
  const std::string token = NewApiToken();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(NewApiToken(), token);
  EXPECT_TRUE(IsTokenHash(TokenHash(token)));
  // Unlike a password's hash this one has no salt: the same token gives the same text, so an
  // account can be found by comparing hashes. Both texts have 64 characters, so length alone would
  // not show a token returned unhashed.
  EXPECT_EQ(TokenHash(token), TokenHash(token));
  EXPECT_NE(TokenHash(token), token);
  // PasswordProblem answers with a text, and an empty one means the password will do. The upper
  // bound counts bytes, tried here with one too many.
  EXPECT_FALSE(PasswordProblem("short").empty());
  EXPECT_TRUE(PasswordProblem("long enough").empty());
  EXPECT_FALSE(PasswordProblem(std::string(kMaxPasswordBytes + 1, 'p')).empty());
}

TEST(AccountsFile, EditsArePrivateAndAFileOthersMayReadIsRefusedWhole) {
  TTempDir dir;
  const std::string path = "operators.txt";
  // A missing file and a refused one both give no accounts; only FRefusal tells them apart, so it
  // is checked as well.
  EXPECT_TRUE(ReadAccountsFile(path).FAccounts.empty()) << "no file: no accounts";
  EXPECT_TRUE(ReadAccountsFile(path).FRefusal.empty());
  EditAccountsFile(path, [](std::vector<TOperatorAccount>& accounts) { accounts.push_back({"alice", TRole::kAdmin, SomeHash(), {}}); });
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAccountsFile(path).FAccounts.size(), 1u);
  // An edit that throws changes nothing.
  const std::string before = Slurp(path);
  EXPECT_THROW(EditAccountsFile(path,
                                [](std::vector<TOperatorAccount>& accounts) {
                                  // Cleared before the throw, so a write of the half-done list
                                  // would show in the file's bytes.
                                  accounts.clear();
                                  throw TAccountsEditError(TAccountsEditError::TKind::kNoAccount, "no");
                                }),
               TAccountsEditError);
  EXPECT_EQ(Slurp(path), before);
  // Each mode adds one bit to 0600: read for the group (0640) or others (0604), write for the
  // group (0620) or others (0602). One such bit is enough for a refusal.
  for (mode_t mode : {0640, 0604, 0620, 0602}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const TAccountsRead read = ReadAccountsFile(path);
    EXPECT_TRUE(read.FAccounts.empty());
    EXPECT_NE(read.FRefusal.find("chmod 600"), std::string::npos) << read.FRefusal;
    // The edit does nothing itself, so the throw comes from the refusal. Had it gone on, the empty
    // list of a refused read could have been written over the real accounts.
    EXPECT_THROW(EditAccountsFile(path, [](std::vector<TOperatorAccount>&) {}), TAccountsEditError);
  }
}

}  // namespace
