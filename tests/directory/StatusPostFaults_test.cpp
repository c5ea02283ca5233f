// The status report's failures: each error text, the working files left behind, the
// directory that stalls, resets or closes, and that none of it stops the server or
// leaks a descriptor or a timer.
#include "directory/HttpCapture.h"
#include "directory/PostTestSupport.h"
#include "directory/StatusPost.h"
#include "net/Timer.h"

#include <gtest/gtest.h>
#include <regex>
#include <vector>

namespace {
using TMode = THttpCapture::TMode;

// ファイル _post.dat を作成できません — cannot create file _post.dat
const std::string kCannotCreatePost = "\x83\x74\x83\x40\x83\x43\x83\x8b _post.dat \x82\xf0\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";
// ファイル _head.dat を作成できません — cannot create file _head.dat
const std::string kCannotCreateHead = "\x83\x74\x83\x40\x83\x43\x83\x8b _head.dat \x82\xf0\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";
// ファイル _post.dat は開けません — cannot open file _post.dat
const std::string kCannotOpenPost = "\x83\x74\x83\x40\x83\x43\x83\x8b _post.dat \x82\xcd\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1";
// '8o' は整数ではありません — '8o' is not an integer
const std::string kPortNotInteger = "'8o' \x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1";

/// Starts a report as a server-timer tick does and waits for the operator to hear of it.
void TickAndWaitForError(TServerFixture& server) {
  server.RunEvent([&] { server.Form().ServerTimerTimer(); });
  server.PumpUntil([&] { return !server.FErrors.empty(); }, 3s);
}
}  // namespace

TEST(StatusPostFaults, EachErrorReachesTheOperator) {
  struct TRow {
    std::function<std::string(const THttpCapture&)> address;
    TMode mode;
    std::string error;
    const char* why;
  };
  const auto fixed = [](std::string address) { return [address](const THttpCapture&) { return address; }; };
  const std::vector<TRow> rows = {
      {fixed("https://127.0.0.1/a.cgi"), TMode::Answer, "HTTP Secure Socket is not supported", "https"},
      {fixed("http://127.0.0.1:8o/a.cgi"), TMode::Answer, kPortNotInteger, "port that is not an integer"},
      {fixed("http://no-such-directory.invalid/a.cgi"), TMode::Answer, "Null Remote Address", "unresolvable host"},
      {fixed(""), TMode::Answer, "Null Remote Address", "empty address"},
      {fixed("http:///a.cgi"), TMode::Answer, "Null Remote Address", "no host"},
      {fixed("http://my host/a.cgi"), TMode::Answer, "Null Remote Address", "blank in the host"},
      {fixed("http://\x93\xfa\x96\x7b/a.cgi"), TMode::Answer, "Null Remote Address", "Shift-JIS host"},
      {fixed("http://127.0.0.1:" + std::to_string(RefusedPort()) + "/a.cgi"), TMode::Answer, "Connection Failed", "refused"},
      {fixed("http://127.0.0.1:0/a.cgi"), TMode::Answer, "Connection Failed", "port 0"},
      {fixed("http://127.0.0.1:70000/a.cgi"), TMode::Answer, "Connection Failed", "port beyond 65535"},
      {[](const THttpCapture& directory) { return directory.Url(); }, TMode::Stall, "Status Post Timed Out",
       "accepts and never answers"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TServerFixture server([](TServerOptions& options) { options.FPostTimeout = 200ms; });
    THttpCapture directory(server.FIo);
    directory.SetMode(row.mode);
    Register(server, row.address(directory));
    TickAndWaitForError(server);
    EXPECT_EQ(server.FErrors, std::vector<std::string>{row.error});
    EXPECT_TRUE(FileExists("_post.dat"));
    EXPECT_FALSE(FileExists("_head.dat"));
  }
}

TEST(StatusPostFaults, LastingFailureIsReportedAtEveryTick) {
  TServerFixture server([](TServerOptions& options) { options.FServerInterval = 20ms; });
  Register(server, "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/a.cgi");
  ASSERT_TRUE(server.PumpUntil([&] { return server.FErrors.size() >= 3; }, 3s));
  for (const auto& error : server.FErrors)
    EXPECT_EQ(error, "Connection Failed");
}

TEST(StatusPostFaults, WorkingFilesThatCannotBeMadeOrRead) {
  {
    SCOPED_TRACE("the body file cannot be created: nothing is sent");
    TServerFixture server;
    THttpCapture directory(server.FIo);
    Register(server, directory.Url());
    std::filesystem::create_directory("_post.dat");
    TickAndWaitForError(server);
    EXPECT_EQ(server.FErrors, std::vector<std::string>{kCannotCreatePost});
    server.Pump(20ms);
    EXPECT_EQ(directory.Accepted(), 0);
  }
  {
    SCOPED_TRACE("the header file cannot be created when the answer comes");
    TServerFixture server;
    THttpCapture directory(server.FIo);
    Register(server, directory.Url());
    std::filesystem::create_directories("_head.dat/occupied");
    TickAndWaitForError(server);
    EXPECT_EQ(server.FErrors, std::vector<std::string>{kCannotCreateHead});
    EXPECT_EQ(directory.Requests().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file("_post.dat"));
  }
  {
    SCOPED_TRACE("the body file cannot be opened again once connected");
    TServerFixture server;
    THttpCapture directory(server.FIo);
    Register(server, directory.Url());
    server.RunEvent([&] {
      server.Form().ServerTimerTimer();
      // Before the connection is made, the body file is no longer a readable file.
      std::filesystem::remove("_post.dat");
      std::filesystem::create_directory("_post.dat");
    });
    server.PumpUntil([&] { return !server.FErrors.empty(); }, 3s);
    EXPECT_EQ(server.FErrors, std::vector<std::string>{kCannotOpenPost});
    EXPECT_EQ(directory.Accepted(), 1);
    EXPECT_TRUE(directory.Requests().empty());
  }
}

TEST(StatusPostFaults, DirectoryThatResets) {
  {
    SCOPED_TRACE("reset in the middle of the header: what arrived stays in the header file");
    TServerFixture server;
    THttpCapture directory(server.FIo);
    directory.SetMode(TMode::AnswerThenStall, "HTTP/1.0 200 OK\r\nServer: half");
    Register(server, directory.Url());
    auto outcome = StartPost(server);
    ASSERT_TRUE(server.PumpUntil([&] { return FileExists("_head.dat"); }));
    directory.ResetAll();
    ASSERT_TRUE(server.PumpUntil([&] { return outcome->FDone; }));
    EXPECT_EQ(outcome->FError.value_or(""), "104:Connection reset by peer");
    EXPECT_EQ(ReadFileBytes("_head.dat"), "HTTP/1.0 200 OK\r\nServer: half");
    EXPECT_TRUE(FileExists("_post.dat"));
  }
  {
    SCOPED_TRACE("reset before any answer: no header file");
    TServerFixture server;
    THttpCapture directory(server.FIo);
    directory.SetMode(TMode::Stall);
    Register(server, directory.Url());
    auto outcome = StartPost(server);
    ASSERT_TRUE(server.PumpUntil([&] { return directory.Requests().size() == 1; }));
    directory.ResetAll();
    ASSERT_TRUE(server.PumpUntil([&] { return outcome->FDone; }));
    EXPECT_EQ(outcome->FError.value_or(""), "104:Connection reset by peer");
    EXPECT_FALSE(FileExists("_head.dat"));
    EXPECT_TRUE(FileExists("_post.dat"));
  }
}

TEST(StatusPostFaults, DirectoryThatClosesAtOnce) {
  // Whether the request still fits into the closed socket is the kernel's race: the
  // report either completes with its files gone or fails with a socket error, its body
  // file kept.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TServerFixture server;
    THttpCapture directory(server.FIo);
    directory.SetMode(TMode::CloseAtOnce);
    Register(server, directory.Url());
    const TPostOutcome outcome = PostAndWait(server);
    ASSERT_TRUE(outcome.FDone);
    if (outcome.FError) {
      EXPECT_TRUE(std::regex_match(*outcome.FError, std::regex("[0-9]+:.+"))) << *outcome.FError;
      EXPECT_TRUE(FileExists("_post.dat"));
    } else {
      EXPECT_FALSE(FileExists("_post.dat"));
    }
  }
}

TEST(StatusPostFaults, ServerKeepsServingWhileTheDirectoryStalls) {
  TServerFixture server([](TServerOptions& options) {
    options.FServerInterval = 20ms;
    options.FPostTimeout = 10s;
  });
  server.OpenListeners();
  THttpCapture directory(server.FIo);
  directory.SetMode(TMode::Stall);
  Register(server, directory.Url());
  ASSERT_TRUE(server.PumpUntil([&] { return directory.Requests().size() == 1; }));

  int ticks = 0;
  TTimer other(server.Form().Loop(), 5ms, [&] { ++ticks; });
  other.Start();
  {
    TTestClient lobby(server, server.LobbyPort());
    TTestClient relay(server, server.RelayPort());
    EXPECT_EQ(server.Form().ServerSocket().ConnectionCount(), 1u);
    // The relay listener answers too: with nobody paired here it refuses at once.
    EXPECT_TRUE(relay.ClosedByServer());
    EXPECT_EQ(server.Probe().Admission().Refusals().at(TAdmission::kRelayNotPaired), 1u);
    lobby.SendMessage("x,Chat,hello");
    lobby.Close();
    EXPECT_TRUE(server.PumpUntil([&] { return server.Form().ServerSocket().ConnectionCount() == 0; }));
    server.Pump(150ms);
  }
  EXPECT_GE(ticks, 5);
  // Several server-timer ticks came meanwhile; none started a second report.
  EXPECT_EQ(directory.Accepted(), 1);
  EXPECT_TRUE(server.FErrors.empty());

  // Once the stalled report ends, the next tick reports again.
  directory.SetMode(TMode::Answer);
  directory.ResetAll();
  ASSERT_TRUE(server.PumpUntil([&] { return directory.Requests().size() == 2; }));
  EXPECT_EQ(server.FErrors, std::vector<std::string>{"104:Connection reset by peer"});
}

TEST(StatusPostFaults, ServerGoesAwayWhileAReportWaits) {
  std::shared_ptr<TPostOutcome> outcome;
  {
    auto server = std::make_unique<TServerFixture>();
    THttpCapture directory(server->FIo);
    directory.SetMode(TMode::Stall);
    Register(*server, directory.Url());
    outcome = StartPost(*server);
    ASSERT_TRUE(server->PumpUntil([&] { return directory.Requests().size() == 1; }));
    // The application object goes first, the directory with the loop after it.
    server->FForm.reset();
    server->Pump(20ms);
  }
  EXPECT_FALSE(outcome->FDone);
}

TEST(StatusPostFaults, NoDescriptorLeaksOverManyReports) {
  TServerFixture server([](TServerOptions& options) { options.FPostTimeout = 30ms; });
  THttpCapture directory(server.FIo);
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/a.cgi";
  Register(server, "http://localhost:" + std::to_string(directory.Port()) + "/a.cgi");
  ASSERT_FALSE(PostAndWait(server).FError);  // the resolver's first use sets up for good
  const int before = OpenDescriptorCount();

  const std::vector<std::pair<TMode, std::string>> kinds = {
      {TMode::Answer, directory.Url()}, {TMode::Answer, refused},           {TMode::Stall, directory.Url()},
      {TMode::CloseUnanswered, directory.Url()}, {TMode::Answer, "https://x/"}, {TMode::Answer, "http://localhost:" + std::to_string(directory.Port()) + "/"},
  };
  for (int i = 0; i < 60; ++i) {
    const auto& [mode, address] = kinds[static_cast<std::size_t>(i) % kinds.size()];
    directory.SetMode(mode);
    Register(server, address);
    ASSERT_TRUE(PostAndWait(server).FDone) << i;
  }
  // The directory's side of the stalled ones closes once it sees our close.
  ASSERT_TRUE(server.PumpUntil([&] { return directory.OpenConnections() == 0; }));
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(StatusPostFaults, ClientLeavesNoPendingWork) {
  // On its own loop, so that nothing else keeps the loop busy: once every report has
  // ended and the directory is gone, the loop must run dry long before the time limit
  // (no timer, socket or resolver operation left behind), also after an abandoned one.
  TTempDir dir;
  boost::asio::io_context io;
  TEventLoop loop(io);
  auto directory = std::make_unique<THttpCapture>(io);
  {
    std::ofstream("_post.dat", std::ios::binary) << "proc=write\r\n";
  }
  TStatusPost client(loop, 30s);
  int completions = 0;
  const auto pumpUntil = [&](const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 3s; !condition() && std::chrono::steady_clock::now() < deadline;)
      io.run_for(1ms);
    return condition();
  };
  const auto run = [&](TMode mode, TPostAddress address) {
    directory->SetMode(mode);
    const int expected = completions + 1;
    const std::size_t requests = directory->Requests().size();
    client.Start(std::move(address), "_post.dat", "_head.dat", [&](const std::string*) { ++completions; });
    if (mode == TMode::Stall) {
      EXPECT_TRUE(pumpUntil([&] { return directory->Requests().size() > requests; }));
      directory->ResetAll();
    }
    EXPECT_TRUE(pumpUntil([&] { return completions == expected; }));
    EXPECT_FALSE(client.Running());
  };
  const std::string loopback = "127.0.0.1";
  run(TMode::Answer, {loopback, directory->Port(), "/"});
  run(TMode::Stall, {loopback, directory->Port(), "/"});
  run(TMode::Answer, {"localhost", directory->Port(), "/"});
  run(TMode::Answer, {"no-such-directory.invalid", 80, "/"});
  run(TMode::Answer, {loopback, RefusedPort(), "/"});
  run(TMode::Answer, {loopback, 0, "/"});

  directory->SetMode(TMode::Stall);
  client.Start({loopback, directory->Port(), "/"}, "_post.dat", "_head.dat", [&](const std::string*) { ++completions; });
  EXPECT_TRUE(pumpUntil([&] { return directory->OpenConnections() == 1; }));
  client.Abandon();
  EXPECT_FALSE(client.Running());

  directory.reset();
  io.restart();
  io.run_for(1s);
  EXPECT_TRUE(io.stopped());
  EXPECT_EQ(completions, 6);
}
