// The real lobbyd binary, started in a temporary directory with its own copy of the
// executable (the settings file lies beside the executable). It listens on its fixed
// ports, so these tests hold a lock against each other and against the browser tests.
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool CanConnect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

/// One GET to 127.0.0.1:port, everything the server sends until it closes; empty when
/// nothing answers within a few seconds.
std::string HttpGet(std::uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while (answer.size() < (1u << 20) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

class TLobbyProcess {
public:
  TLobbyProcess() {
    std::string pattern = (fs::temp_directory_path() / "lobbyd-proc-XXXXXX").string();
    FDir = ::mkdtemp(pattern.data());
    fs::copy_file(LOBBYD_BINARY, FDir / "lobbyd");
    fs::create_directory(FDir / "log");
  }
  ~TLobbyProcess() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  void WriteSettings(std::string_view text) { std::ofstream(FDir / "lobbyd.ini", std::ios::binary) << text; }
  void Start() {
    FPid = ::fork();
    if (FPid == 0) {
      if (::chdir(FDir.c_str()) != 0)
        _exit(127);
      std::freopen("stdout.txt", "w", stdout);
      std::freopen("stderr.txt", "w", stderr);
      ::execl("./lobbyd", "lobbyd", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  /// Waits until the output file holds the text; bounded.
  bool WaitForOutput(const char* file, std::string_view text, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadFile(FDir / file).find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  /// Sends the signal and waits for the exit status; -1 when it does not exit in time.
  int Stop(int signal = SIGTERM) {
    ::kill(FPid, signal);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  const fs::path& Dir() const { return FDir; }

private:
  fs::path FDir;
  pid_t FPid = -1;
};

class LobbydProcess : public ::testing::Test {
protected:
  void SetUp() override {
    if (CanConnect(5722) || CanConnect(5724) || CanConnect(5725))
      GTEST_SKIP() << "ports 5722/5724/5725 are in use on this machine";
  }
};

TEST_F(LobbydProcess, ListensAndWritesTheTranscriptAtSigterm) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\n");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stdout.txt", "relay listening on port 5724"));
  EXPECT_TRUE(CanConnect(5722));
  EXPECT_TRUE(CanConnect(5724));
  // Without a MetricsAddress key the health check and the metrics are on loopback 5725.
  EXPECT_TRUE(HttpGet(5725, "/healthz").starts_with("HTTP/1.1 200 ")) << HttpGet(5725, "/healthz");
  EXPECT_NE(HttpGet(5725, "/metrics").find("\nlobbyd_users_online 0\n"), std::string::npos);
  EXPECT_EQ(lobbyd.Stop(), 0);
  int transcripts = 0;
  for (auto& entry : fs::directory_iterator(lobbyd.Dir() / "log"))
    if (entry.path().filename().string().starts_with("pelk_"))
      ++transcripts;
  EXPECT_EQ(transcripts, 1);
}

TEST_F(LobbydProcess, ABadVersionOpensNoPort) {
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=7x\r\n");
  lobbyd.Start();
  ASSERT_TRUE(lobbyd.WaitForOutput("stderr.txt", "7x"));
  EXPECT_FALSE(CanConnect(5722));
  EXPECT_FALSE(CanConnect(5724));
  EXPECT_FALSE(CanConnect(5725));
  EXPECT_EQ(lobbyd.Stop(), 0);
}

TEST_F(LobbydProcess, ALobbyPortInUseLeavesTheRelayClosed) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5722);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  TLobbyProcess lobbyd;
  lobbyd.WriteSettings("SoftVersion=3\r\n");
  lobbyd.Start();
  EXPECT_TRUE(lobbyd.WaitForOutput("stderr.txt", "5722"));
  EXPECT_FALSE(CanConnect(5724));
  EXPECT_EQ(lobbyd.Stop(), 0);
  ::close(holder);
}

}  // namespace
