#pragma once
#include "base/Notice.h"
#include "support/LobbyUsers.h"

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

/// The real server with the given extra keys of the settings file in force, the log
/// directory in place and host-name lookups off unless the keys turn them on.
class THostileServer : public TServerFixture {
public:
  explicit THostileServer(std::string_view keys, std::function<void(TServerOptions&)> adjust = {})
      : TServerFixture(std::move(adjust)) {
    std::filesystem::create_directory("log");
    // The first line of a key counts: the test's keys go before the defaults. Tests
    // connect back to back from one address; those of the connect rate set their own.
    std::ofstream(FDir.Path() / "lobbyd.ini", std::ios::binary) << keys << "SoftVersion=1\r\nDNSFlag=False\r\nConnectRate=100000\r\n";
    RunEvent([&] { EXPECT_TRUE(Form().LoadSettings()); });
    OpenListeners();
  }
};

/// The operator's view as a test sees it: every error box, in order.
struct TRecordingView : TNoticeSink {
  std::vector<std::string> FErrors;
  void Notice(const TNotice& notice) override {
    if (notice.FKind == TNotice::TKind::kError)
      FErrors.push_back(notice.FText);
  }
};

/// Two ordinary users, from addresses of their own, who check at the end that they are
/// still connected and still get well-formed lines.
struct TBystanders {
  TTestClient FA, FB;
  explicit TBystanders(TServerFixture& server)
      : FA(server, server.LobbyPort(), "127.0.0.201"), FB(server, server.LobbyPort(), "127.0.0.202") {
    LogIn(FA, "Alice");
    LogIn(FB, "Bob");
    Drain({&FA, &FB});
  }
  /// Both are still there: a chat line of Alice's reaches Bob whole.
  void ExpectUnharmed(TServerFixture& server) {
    Drain({&FA, &FB});
    FA.SendMessage("Alice,Chat,\"still here\"");
    EXPECT_EQ(FB.ReadLine(), "Alice,ServerChat,\"still here\",\"(12/16 14:07:09)\",</END>");
    EXPECT_NE(server.Probe().UserList().FindByName("Alice"), nullptr);
    EXPECT_NE(server.Probe().UserList().FindByName("Bob"), nullptr);
  }
};

/// Sends without waiting for the server: what the socket does not take now is kept and
/// sent first the next time (a crowd's clients send at once, the server is pumped apart).
struct TEagerSender {
  TTestClient& FClient;
  std::string FPending;
  void Send(std::string bytes) {
    FPending += bytes;
    const ssize_t sent = ::send(FClient.Fd(), FPending.data(), FPending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0)
      FPending.erase(0, static_cast<std::size_t>(sent));
  }
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}
