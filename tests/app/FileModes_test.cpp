// What the server writes that holds players' names, addresses or words is its group's
// only, and what holds secrets or the reasons of bans its own, whatever the umask.
#include "access/BanFile.h"
#include "support/LobbyUsers.h"
#include "support/ServerFixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct TUmask {
  mode_t FOld;
  explicit TUmask(mode_t mask) : FOld(::umask(mask)) {}
  ~TUmask() { ::umask(FOld); }
};

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(FileModes, LogsAreTheGroupsAndTheNotesAndTokenTheServersAlone) {
  // Nothing the umask takes away: the modes asked for are what is seen.
  TUmask open(0);
  TServerFixture server([](TServerOptions& options) { options.FUnixClock = [] { return std::int64_t{2'000'000}; }; });
  std::filesystem::create_directory("log");
  std::ofstream(server.Form().SettingsPath(), std::ios::binary) << "SoftVersion=3\r\nDNSFlag=False\r\n";
  // A ban that has ended: start-up rewrites both files.
  std::ofstream("AccessDeny.txt", std::ios::binary) << "keep\n,10.0.0.9,\n";
  std::ofstream("AccessDenyNotes.txt", std::ios::binary) << BuildBanNotes({{",10.0.0.9,", 1'000'000, std::nullopt}, {"keep", std::nullopt, std::string("why")}});
  // A copy a crash left, with an old mode that must not survive into the new file.
  std::ofstream("AccessDenyNotes.txt.new", std::ios::binary) << "stale";
  ::chmod("AccessDenyNotes.txt.new", 0666);
  ASSERT_TRUE(server.Form().OpenConsole());
  server.Form().FormCreate();
  ASSERT_TRUE(server.Form().Started());
  TTestClient client(server, server.LobbyPort());
  LogIn(client, "Ann");
  ASSERT_TRUE(server.PumpUntil([&] { return server.Probe().UserList().Count() == 1; }));
  server.RunEvent([&] { server.Form().FormClose(); });

  std::vector<std::pair<std::filesystem::path, mode_t>> expected = {
      {"AccessDenyNotes.txt", 0600}, {"AccessDeny.txt", 0640}, {"console.token", 0600}};
  for (const auto& entry : std::filesystem::directory_iterator("log")) {
    const std::string name = entry.path().filename().string();
    ASSERT_TRUE(name.starts_with("access_") || name.starts_with("operator_") || name.starts_with("pelk_")) << name;
    expected.push_back({entry.path(), 0640});
  }
  ASSERT_EQ(expected.size(), 6u) << "the day's access file, its audit trail (the ended ban) and the transcript";
  for (const auto& [path, mode] : expected)
    EXPECT_EQ(ModeOf(path), mode) << path;
}

// The chat spool, while the server runs.
TEST(FileModes, TheChatSpoolIsTheGroups) {
  TUmask open(0);
  TServerFixture server;
  std::filesystem::create_directory("log");
  std::ofstream(server.Form().SettingsPath(), std::ios::binary) << "SoftVersion=3\r\n";
  server.Form().FormCreate();
  EXPECT_EQ(ModeOf("log/chat.spool"), 0640u);
}

}  // namespace
