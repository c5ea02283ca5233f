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
    fs::create_directories(Tree() / "packaging");
    fs::create_directories(Tree() / "build" / "release");
    fs::create_directories(FRoot / "bin");
    fs::create_directories(WorkingDirectory());
    fs::copy_file(fs::path(LOBBYD_SOURCE_DIR) / "scripts" / "start.sh", Tree() / "scripts" / "start.sh");
    fs::copy_file(fs::path(LOBBYD_SOURCE_DIR) / "packaging" / "lobbyd.ini", Tree() / "packaging" / "lobbyd.ini");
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

  void Start(const std::vector<std::string>& arguments = {}) {
    // An earlier run's output would pass for this one's.
    fs::remove(FRoot / "stderr.txt");
    const std::string path = (FRoot / "bin").string() + ":" + std::getenv("PATH");
    FPid = ::fork();
    if (FPid == 0) {
      if (::chdir(WorkingDirectory().c_str()) != 0)
        _exit(127);
      if (!std::freopen((FRoot / "stdout.txt").c_str(), "w", stdout) || !std::freopen((FRoot / "stderr.txt").c_str(), "w", stderr))
        _exit(127);
      ::setenv("PATH", path.c_str(), 1);
      const std::string script = (Tree() / "scripts" / "start.sh").string();
      std::vector<char*> argv{const_cast<char*>("bash"), const_cast<char*>(script.c_str())};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv("/bin/bash", argv.data());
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

// The quick start's way: with the clients' version given, a first run writes the settings
// from the packaged example and listens at once, no browser step; a later run keeps them.
TEST_F(LobbydProcess, TheStartScriptWithASoftVersionListensAtOnce) {
  TQuickStart start;
  start.Start({"--soft-version", "7"});
  ASSERT_TRUE(start.WaitForErr("relay listening on port 5724")) << start.Err();
  const std::string err = start.Err();
  EXPECT_NE(err.find("start.sh: wrote ./lobbyd.ini from packaging/lobbyd.ini with SoftVersion=7"), std::string::npos) << err;
  EXPECT_NE(err.find("the console is http://127.0.0.1:5723/ on this machine, with the token in " + start.WorkingDirectory().string() +
                     "/console.token;"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ssh -L 5723:127.0.0.1:5723 "), std::string::npos) << err;
  EXPECT_EQ(err.find("waiting for the settings dialog"), std::string::npos) << err;
  TLineClient client(5722);
  client.SendMessage("Ann,NewUser, ,WaitOK,0");
  EXPECT_EQ(client.ReadLine(), "Admin,AllStatus,1,Ann,127.0.0.1, ,WaitOK,</END>");
  EXPECT_EQ(client.ReadLineStartingWith("Admin,ServerVersion,"), "Admin,ServerVersion,2,7,</END>") << "the version given is in force";
  const std::string settings = ReadFile(start.WorkingDirectory() / "lobbyd.ini");
  EXPECT_NE(settings.find("\nSoftVersion=7\n"), std::string::npos);
  EXPECT_NE(settings.find("\nLogRetentionDays=90\n"), std::string::npos) << "the rest as the package ships it";
  EXPECT_EQ(start.Stop(), 0);

  // A later run keeps the file, whatever it is given.
  start.Start({"--soft-version", "8"});
  ASSERT_TRUE(start.WaitForErr("relay listening on port 5724")) << start.Err();
  EXPECT_NE(start.Err().find("stays as it is; --soft-version is not applied"), std::string::npos) << start.Err();
  EXPECT_EQ(ReadFile(start.WorkingDirectory() / "lobbyd.ini"), settings);
  EXPECT_EQ(start.Stop(), 0);
}

// What the script refuses, before it installs or builds anything.
TEST(StartScript, RefusesAVersionThatIsNoWholeNumber) {
  for (const char* version : {"abc", "1.5", "99999999999", ""}) {
    SCOPED_TRACE(version);
    const std::string command = "bash " + (fs::path(LOBBYD_SOURCE_DIR) / "scripts" / "start.sh").string() +
                                " --soft-version '" + version + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      output += buffer;
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    EXPECT_NE(output.find("start.sh:"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace process
