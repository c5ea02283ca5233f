#include "process/ProcessSupport.h"

#include <boost/json/object.hpp>

namespace process {
namespace {

/// The start script as a newcomer runs it, in a throwaway copy of the tree whose
/// install and build steps are stubs: the test binary stands in for the build's output,
/// so what is checked is what the script itself does around them.
class TQuickStart {
public:
  TQuickStart() {
    std::string pattern = (fs::temp_directory_path() / "lobbyd-start-XXXXXX").string();
    FRoot = ::mkdtemp(pattern.data());
    fs::create_directories(Tree() / "scripts");
    fs::create_directories(Tree() / "build" / "release");
    fs::create_directories(FRoot / "bin");
    fs::create_directories(WorkingDirectory());
    fs::copy_file(fs::path(LOBBYD_SOURCE_DIR) / "scripts" / "start.sh", Tree() / "scripts" / "start.sh");
    fs::copy_file(LOBBYD_BINARY, Tree() / "build" / "release" / "lobbyd");
    Stub(Tree() / "scripts" / "install-deps.sh");
    Stub(FRoot / "bin" / "cmake");
  }
  ~TQuickStart() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(FRoot, ec);
  }

  fs::path Tree() const { return FRoot / "tree"; }
  /// Where the newcomer stands: an empty directory.
  fs::path WorkingDirectory() const { return FRoot / "work"; }
  std::string Err() const { return ReadFile(FRoot / "stderr.txt"); }

  void Start() {
    const std::string path = (FRoot / "bin").string() + ":" + std::getenv("PATH");
    FPid = ::fork();
    if (FPid == 0) {
      if (::chdir(WorkingDirectory().c_str()) != 0)
        _exit(127);
      if (!std::freopen((FRoot / "stdout.txt").c_str(), "w", stdout) || !std::freopen((FRoot / "stderr.txt").c_str(), "w", stderr))
        _exit(127);
      ::setenv("PATH", path.c_str(), 1);
      const std::string script = (Tree() / "scripts" / "start.sh").string();
      ::execl("/bin/bash", "bash", script.c_str(), nullptr);
      _exit(127);
    }
  }
  bool WaitForErr(std::string_view text) const {
    return WaitUntil([&] { return Err().find(text) != std::string::npos; }, 5s);
  }
  /// The script ends in the server itself, so the signal reaches the server.
  int Stop() {
    ::kill(FPid, SIGTERM);
    int status = 0;
    bool exited = WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, 5s);
    FPid = -1;
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  static void Stub(const fs::path& path) {
    WriteFile(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  fs::path FRoot;
  pid_t FPid = -1;
};

// From an empty directory, the start script's way (then OK in the console's first-start
// dialog) leads to a client logged in, with the settings, token and logs kept there.
TEST_F(LobbydProcess, TheStartScriptLeadsToAWorkingLogin) {
  TQuickStart start;
  start.Start();
  ASSERT_TRUE(start.WaitForErr("waiting for the settings dialog")) << start.Err();
  TConsolePage page(start.WorkingDirectory());
  boost::json::object hello = page.NextOf("hello");
  ASSERT_TRUE(hello["dialog"].is_object()) << boost::json::serialize(hello);
  page.Send({{"t", "dialog.ok"}, {"fields", hello["dialog"].as_object()["fields"]}});
  ASSERT_TRUE(start.WaitForErr("relay listening on port 5724")) << start.Err();

  TLineClient client(5722);
  client.SendMessage("Ann,NewUser, ,WaitOK,0");
  EXPECT_EQ(client.ReadLine(), "Admin,AllStatus,1,Ann,127.0.0.1, ,WaitOK,</END>");
  EXPECT_EQ(start.Err().find("log/access_"), std::string::npos) << "no failure to write the access file: " << start.Err();

  const fs::path work = start.WorkingDirectory();
  EXPECT_TRUE(fs::exists(work / "lobbyd.ini")) << "the settings stay with the token and logs";
  EXPECT_TRUE(fs::exists(work / "console.token"));
  EXPECT_FALSE(fs::exists(start.Tree() / "build" / "release" / "lobbyd.ini")) << "nothing in the build directory";
  bool accessFile = false;
  for (const auto& entry : fs::directory_iterator(work / "log"))
    accessFile |= entry.path().filename().string().starts_with("access_");
  EXPECT_TRUE(accessFile) << "the login was written to the day's access file";
  EXPECT_EQ(start.Stop(), 0);
}

}  // namespace
}  // namespace process
