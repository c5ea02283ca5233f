// The lobby alone on real loopback connections, with its own registry, settings and chat
// history beside it: no application object.
#include "base/Notice.h"
#include "chatlog/ChatHistory.h"
#include "chatlog/ChatSpool.h"
#include "config/Settings.h"
#include "lobby/Lobby.h"
#include "net/MemoryBudget.h"
#include "net/NetFixture.h"
#include "registry/UserList.h"
#include "support/ServerFixture.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>

namespace {

struct TNoNotices : TNoticeSink {
  void Notice(const TNotice&) override {}
};

/// One lobby fed by the net fixture's listener, in a fresh working directory; notices go
/// nowhere, so nothing kept may ride on them.
class TLobbyFixture : public TNetFixture {
  static TLobbyOptions Options(TManualClock& clock) {
    TLobbyOptions options;
    options.FClock = clock.AsClock();
    options.FForcedCloseAfter = std::chrono::milliseconds(50);
    return options;
  }

public:
  TLobbyFixture()
      : FLobby(FLoop, FUserList, Settings(), FChatHistory, FNotices, FBudget, Options(FClock)) {
    FListener.OnAccept = [this](TConnection& connection) { FLobby.HandleAccept(connection); };
    OnRead = [this](TConnection& connection, std::string_view bytes) { FLobby.HandleLobbyData(bytes, connection); };
    OnDisconnect = [this](TConnection& connection) { FLobby.HandleDeparture(connection); };
    // The day's access log goes there.
    std::filesystem::create_directory("log");
  }
  ~TLobbyFixture() override { FListener.Close(); }

  /// Reads lines until one starts with prefix; "<none>" when none does among the next few.
  static std::string LineStarting(TTestClient& client, std::string_view prefix) {
    for (int i = 0; i < 16; ++i)
      if (std::string line = client.ReadLine(); line.starts_with(prefix) || line == "<timeout>")
        return line;
    return "<none>";
  }

  TTempDir FDir;
  TManualClock FClock;
  TUserList FUserList;
  TSettings FSettings;
  TChatHistory FChatHistory;
  TNoNotices FNotices;
  TMemoryBudget FBudget{1u << 30};
  TLobby FLobby;

private:
  const TSettings& Settings() {
    FSettings.FOperatorName = "Op";
    return FSettings;
  }
};

// The operator's kick: the user reads why, then is asked to leave, and a client that stays
// is closed; the others hear of the departure and go on.
TEST(LobbyAlone, AKickSaysWhyAsksTheUserToLeaveAndClosesAClientThatStays) {
  TLobbyFixture lobby;
  TTestClient stays(lobby, lobby.Port()), other(lobby, lobby.Port());
  stays.Login("A");
  other.Login("B");
  const std::uint64_t id = lobby.FUserList.FindByName("A")->GetId();
  lobby.FLoop.RunEvent([&] {
    EXPECT_FALSE(lobby.FLobby.Kick(id + 100, std::nullopt)) << "no user has that number";
    EXPECT_TRUE(lobby.FLobby.Kick(id, std::string("bye")));
  });
  EXPECT_EQ(TLobbyFixture::LineStarting(stays, "Op,"), "Op,ServerChat,\"bye\",\"(12/16 14:07:09)\",</END>");
  EXPECT_EQ(stays.ReadLine(), "Admin,AccessDeny,</END>");
  EXPECT_TRUE(stays.ClosedByServer());
  EXPECT_EQ(TLobbyFixture::LineStarting(other, "Admin,DisconnectUser,"), "Admin,DisconnectUser,A,\"(12/16 14:07:09)\",</END>");
  other.SendMessage("B,Chat,still_here");
  EXPECT_EQ(TLobbyFixture::LineStarting(other, "B,"), "B,ServerChat,\"still_here\",\"(12/16 14:07:09)\",</END>");
}

// What the operator and the users say goes to every user, to the history and to the
// spool, with the notices going nowhere: the spool is written by the history's owner.
TEST(LobbyAlone, ChatLinesReachTheSpoolWithoutTheNotices) {
  TLobbyFixture lobby;
  TChatSpool spool(lobby.FLoop, lobby.FChatHistory, std::string(TChatSpool::kPath), [](const std::string&) {});
  spool.Open();
  lobby.FLobby.SetChatSpool(&spool);
  TTestClient user(lobby, lobby.Port());
  user.Login("A");
  lobby.FLoop.RunEvent([&] { lobby.FLobby.Announce("hello"); });
  EXPECT_EQ(TLobbyFixture::LineStarting(user, "Op,"), "Op,ServerChat,\"hello\",\"(12/16 14:07:09)\",</END>");
  user.SendMessage("A,Chat,hi");
  EXPECT_EQ(TLobbyFixture::LineStarting(user, "A,"), "A,ServerChat,\"hi\",\"(12/16 14:07:09)\",</END>");
  ASSERT_GE(lobby.FChatHistory.Count(), 2u);
  EXPECT_EQ(lobby.FChatHistory.Line(lobby.FChatHistory.Count() - 2), "Op > hello (12/16 14:07:09)");
  spool.WaitForDisk();
  std::ifstream file(std::string(TChatSpool::kPath), std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(file), {});
  EXPECT_TRUE(content.ends_with("Op > hello (12/16 14:07:09)\r\nA > hi (12/16 14:07:09)\r\n")) << content;
  lobby.FLobby.SetChatSpool(nullptr);
}

}  // namespace
