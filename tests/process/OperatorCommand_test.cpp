// `lobbyd operator ...` of the real binary: the accounts file it keeps, its refusals and
// their exit statuses, and no secret in the clear in any file or log, the server's after a
// run included.
#include "ApiClient.h"

#include <sys/stat.h>

namespace process {
namespace {

class OperatorCommand : public LobbydProcess {
protected:
  TFinishedRun Run(const std::vector<std::string>& arguments, const std::string& input = {}) {
    std::vector<std::string> all{"operator"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunBeside(FLobbyd.Dir(), all, "command", input);
  }
  TLobbyProcess FLobbyd;
};

constexpr std::string_view kPassword = "correct horse battery";

TEST_F(OperatorCommand, KeepsAccountsPrivateAndHashedAndRefusesWhatCannotBe) {
  ASSERT_EQ(Run({"add", "alice", "--role", "admin", "--password-stdin"}, std::string(kPassword) + "\n").FStatus, 0);
  ASSERT_EQ(Run({"add", "bob", "--role", "moderator", "--password-stdin"}, "bob's password\r\n").FStatus, 0);
  const fs::path file = FLobbyd.Dir() / "operators.txt";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  struct TRow {
    std::vector<std::string> FArguments;
    std::string FInput;
    int FStatus;
    const char* FWhy;
  };
  const std::vector<TRow> rows = {
      {{"add", "alice", "--role", "viewer", "--password-stdin"}, "another password", 65, "the name is taken"},
      {{"add", "Alice", "--role", "viewer", "--password-stdin"}, "another password", 65, "not a name an account can have"},
      {{"add", "console", "--role", "viewer", "--password-stdin"}, "another password", 65, "the token holder's name"},
      {{"add", "dave", "--role", "viewer", "--password-stdin"}, "short", 65, "a password too short"},
      {{"add", "dave", "--role", "viewer", "--password-stdin"}, "", 65, "no password at all"},
      {{"add", "dave", "--role", "viewer"}, "", 65, "no terminal to ask on, and not told to read input"},
      {{"add", "dave", "--role", "root", "--password-stdin"}, "long enough", 2, "no such role"},
      {{"add", "dave", "--password-stdin"}, "long enough", 2, "no role"},
      {{"add", "dave", "extra", "--role", "viewer"}, "", 2, "two names"},
      {{"token", "nobody"}, "", 67, "no such account"},
      {{"remove", "nobody"}, "", 67, "no such account"},
      {{"token"}, "", 2, "no name"},
      {{"rename", "alice"}, "", 2, "no such command"},
      {{}, "", 2, "no command"},
  };
  const std::string before = ReadFile(file);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.FWhy);
    const TFinishedRun run = Run(row.FArguments, row.FInput);
    EXPECT_EQ(run.FStatus, row.FStatus) << run.FErr;
    EXPECT_TRUE(run.FOut.empty()) << run.FOut;
    EXPECT_FALSE(run.FErr.empty());
  }
  EXPECT_EQ(ReadFile(file), before) << "a refused command changes nothing";

  const TFinishedRun token = Run({"token", "alice"});
  ASSERT_EQ(token.FStatus, 0) << token.FErr;
  ASSERT_EQ(token.FOut.size(), 65u) << "64 hex digits and a line end: " << token.FOut;
  const std::string apiToken = token.FOut.substr(0, 64);
  const TFinishedRun list = Run({"list"});
  EXPECT_EQ(list.FStatus, 0) << list.FErr;
  EXPECT_EQ(list.FOut, "alice\tadmin\t1 tokens\nbob\tmoderator\t0 tokens\n");
  EXPECT_EQ(Run({"remove", "bob"}).FStatus, 0);
  EXPECT_EQ(Run({"list"}).FOut, "alice\tadmin\t1 tokens\n");

  // The server takes the account's token, and leaves neither secret in any file.
  FLobbyd.WriteSettings("SoftVersion=3\r\nDNSFlag=False\r\n");
  FLobbyd.Start();
  ASSERT_TRUE(FLobbyd.WaitForOutput("stderr.txt", "relay listening on port 5724"));
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(5723); }));
  TApiAnswer me = CallApi({"GET", "/api/me", {}, {{"Authorization", "Bearer " + apiToken}}});
  EXPECT_EQ(me.FStatus, 200);
  EXPECT_EQ(me.FBody, "{\"who\":\"alice\",\"role\":\"admin\"}\n");
  TApiAnswer login = CallApi({"POST", "/login", "name=alice&password=correct+horse+battery",
                              {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", "http://127.0.0.1:5723"}}});
  EXPECT_EQ(login.FStatus, 303);
  EXPECT_EQ(FLobbyd.Stop(), 0);
  for (const auto& entry : fs::recursive_directory_iterator(FLobbyd.Dir())) {
    if (!entry.is_regular_file() || entry.path().filename() == "lobbyd")
      continue;
    SCOPED_TRACE(entry.path().string());
    const std::string text = ReadFile(entry.path());
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find("correct+horse"), std::string::npos);
    EXPECT_EQ(text.find(apiToken), std::string::npos);
  }
  EXPECT_NE(ReadFile(FLobbyd.Dir() / "stderr.txt").find(R"("who":"alice","address":"127.0.0.1","action":"login")"), std::string::npos);

  // A file others may read is refused, by the command and by the server alike.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const TFinishedRun refused = Run({"list"});
  EXPECT_EQ(refused.FStatus, 74);
  EXPECT_NE(refused.FErr.find("chmod 600"), std::string::npos) << refused.FErr;
}

}  // namespace
}  // namespace process
