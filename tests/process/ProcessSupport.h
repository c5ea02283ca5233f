#pragma once
// The real lobbyd binary in a temporary directory with its own copy of the executable (the
// settings file lies beside the executable), and plain clients of its fixed ports.
#include <algorithm>
#include <arpa/inet.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace process {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

/// A connected socket to 127.0.0.1:port from sourceAddress (another loopback address is
/// another peer to the server); -1 when the connect fails.
inline int ConnectTo(std::uint16_t port, const std::string& sourceAddress = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, sourceAddress.c_str(), &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool CanConnect(std::uint16_t port) {
  int fd = ConnectTo(port);
  if (fd >= 0)
    ::close(fd);
  return fd >= 0;
}

/// Waits up to the timeout for the condition, checking it every 10 ms.
template <typename TCondition>
bool WaitUntil(TCondition condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

/// What a run of the program that ends by itself printed, and how it ended.
struct TFinishedRun {
  int FStatus = -1;
  std::string FOut;
  std::string FErr;
};

/// How the program is started: its arguments and extra environment (name, value).
struct TLaunch {
  std::vector<std::string> FArguments;
  std::vector<std::pair<std::string, std::string>> FEnvironment;
  /// JOURNAL_STREAM names the child's standard error, as systemd names its stream.
  bool FJournalStderr = false;
  /// WATCHDOG_PID names the child, as systemd does for the service's main process.
  bool FWatchdogPid = false;
};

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
  TLobbyProcess(const TLobbyProcess&) = delete;
  TLobbyProcess& operator=(const TLobbyProcess&) = delete;

  void WriteSettings(std::string_view text) { WriteFile(FDir / "lobbyd.ini", text); }
  /// Starts the program in its directory; output goes to stdout.txt and stderr.txt there.
  void Start() { Start(TLaunch()); }
  void Start(const TLaunch& launch) {
    FPid = ::fork();
    if (FPid == 0) {
      if (::chdir(FDir.c_str()) != 0)
        _exit(127);
      // Without its output files the test could not see what the program said.
      if (!std::freopen("stdout.txt", "w", stdout) || !std::freopen("stderr.txt", "w", stderr))
        _exit(127);
      for (const auto& [name, value] : launch.FEnvironment)
        ::setenv(name.c_str(), value.c_str(), 1);
      if (launch.FJournalStderr) {
        struct stat status{};
        ::fstat(STDERR_FILENO, &status);
        ::setenv("JOURNAL_STREAM", (std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)).c_str(), 1);
      }
      if (launch.FWatchdogPid)
        ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
      std::vector<char*> argv{const_cast<char*>("lobbyd")};
      for (const std::string& argument : launch.FArguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv("./lobbyd", argv.data());
      _exit(127);
    }
  }
  /// Runs the program to its end (bounded: killed after five seconds).
  TFinishedRun RunToExit(const std::vector<std::string>& arguments) {
    TLaunch launch;
    launch.FArguments = arguments;
    Start(launch);
    TFinishedRun run;
    run.FStatus = WaitForExit(5s);
    run.FOut = Output("stdout.txt");
    run.FErr = Output("stderr.txt");
    return run;
  }
  std::string Output(const char* file) const { return ReadFile(FDir / file); }
  /// Waits until the output file holds the text; bounded.
  bool WaitForOutput(const char* file, std::string_view text, std::chrono::milliseconds timeout = 5s) const {
    return WaitUntil([&] { return ReadFile(FDir / file).find(text) != std::string::npos; }, timeout);
  }
  void Signal(int signal) const { ::kill(FPid, signal); }
  /// The exit status (128 + signal when killed); -1 when it does not exit in time.
  int WaitForExit(std::chrono::milliseconds timeout) {
    int result = -1;
    WaitUntil(
        [&] {
          int status = 0;
          if (::waitpid(FPid, &status, WNOHANG) != FPid)
            return false;
          FPid = -1;
          result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeout);
    return result;
  }
  /// Sends the signal and waits for the exit status; -1 when it does not exit in time.
  int Stop(int signal = SIGTERM) {
    Signal(signal);
    return WaitForExit(5s);
  }
  const fs::path& Dir() const { return FDir; }
  pid_t Pid() const { return FPid; }

private:
  fs::path FDir;
  pid_t FPid = -1;
};

/// Every file under the directory with its size and time of change, to show that nothing
/// was written; the output files of the programs the tests run are left out.
inline std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (name == "stdout.txt" || name == "stderr.txt" || name.ends_with(".out") || name.ends_with(".err"))
      continue;
    files[name] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
  }
  return files;
}

/// Runs the program in dir to its end (killed after five seconds), its output in
/// name.out and name.err there: a second program beside the one a test runs. With input,
/// that is its standard input and it runs without a terminal.
inline TFinishedRun RunBeside(const fs::path& dir, const std::vector<std::string>& arguments, const std::string& name,
                              const std::optional<std::string>& input = std::nullopt) {
  int pipeFds[2] = {-1, -1};
  if (input && ::pipe(pipeFds) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (input) {
      ::dup2(pipeFds[0], STDIN_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      ::setsid();
    }
    if (::chdir(dir.c_str()) != 0 || !std::freopen((name + ".out").c_str(), "w", stdout) ||
        !std::freopen((name + ".err").c_str(), "w", stderr))
      _exit(127);
    std::vector<char*> argv{const_cast<char*>("lobbyd")};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv("./lobbyd", argv.data());
    _exit(127);
  }
  if (input) {
    ::close(pipeFds[0]);
    if (!input->empty() && ::write(pipeFds[1], input->data(), input->size()) < 0)
      ADD_FAILURE() << "cannot feed the program";
    ::close(pipeFds[1]);
  }
  TFinishedRun run;
  int status = 0;
  if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else {
    run.FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.FOut = ReadFile(dir / (name + ".out"));
  run.FErr = ReadFile(dir / (name + ".err"));
  return run;
}

/// A lobby client on a blocking socket, each wait bounded.
class TLineClient {
public:
  explicit TLineClient(std::uint16_t port, const std::string& sourceAddress = "127.0.0.1") : FFd(ConnectTo(port, sourceAddress)) {}
  ~TLineClient() {
    if (FFd >= 0)
      ::close(FFd);
  }
  TLineClient(const TLineClient&) = delete;
  TLineClient& operator=(const TLineClient&) = delete;

  bool Connected() const { return FFd >= 0; }
  void SendMessage(const std::string& text) {
    const std::string line = text + ",</END>\r\n";
    ASSERT_EQ(::send(FFd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  }
  /// The next line without its CR LF; empty when none comes in time or the server closed.
  std::string ReadLine(std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto end = FBuffer.find("\r\n"); end != std::string::npos) {
        std::string line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 2);
        return line;
      }
      if (!Receive(deadline))
        return {};
    }
  }
  /// The next line that starts with the prefix, skipping others; empty when none comes in time.
  std::string ReadLineStartingWith(std::string_view prefix, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return {};
      std::string line = ReadLine(left);
      if (line.empty() || line.starts_with(prefix))
        return line;
    }
  }
  /// True when the server closes the connection within the timeout.
  bool ClosedByServer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Receive(deadline)) {
    }
    return FEof;
  }

private:
  bool Receive(std::chrono::steady_clock::time_point deadline) {
    if (FFd < 0 || FEof)
      return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{FFd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
      return false;
    char buffer[4096];
    const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      FEof = true;
      return false;
    }
    FBuffer.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int FFd = -1;
  std::string FBuffer;
  bool FEof = false;
};

/// The operator console of a running lobbyd, as its page talks to it: logs in with the
/// token from the working directory and opens the WebSocket. Blocking, each read bounded
/// by the socket's timeout.
class TConsolePage {
public:
  static constexpr std::uint16_t kPort = 5723;

  explicit TConsolePage(const fs::path& workingDirectory) : FSocket(FIo) {
    namespace http = boost::beast::http;
    const std::string host = "127.0.0.1:" + std::to_string(kPort);
    std::string token;
    std::ifstream(workingDirectory / "console.token") >> token;
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), kPort);
    std::string cookie;
    {
      boost::asio::ip::tcp::socket login(FIo);
      login.connect(endpoint);
      http::request<http::string_body> request(http::verb::post, "/login", 11);
      request.set(http::field::host, host);
      request.set(http::field::origin, "http://" + host);
      request.set(http::field::content_type, "application/x-www-form-urlencoded");
      request.body() = "token=" + token;
      request.prepare_payload();
      http::write(login, request);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> response;
      http::read(login, buffer, response);
      cookie = std::string(response[http::field::set_cookie]);
      cookie = cookie.substr(0, cookie.find(';'));
    }
    FSocket.next_layer().connect(endpoint);
    const timeval timeout{3, 0};
    ::setsockopt(FSocket.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    FSocket.set_option(boost::beast::websocket::stream_base::decorator([cookie, host](boost::beast::websocket::request_type& request) {
      request.set(http::field::cookie, cookie);
      request.set(http::field::origin, "http://" + host);
    }));
    FSocket.handshake(host, "/ws");
  }

  void Send(const boost::json::object& message) { FSocket.write(boost::asio::buffer(boost::json::serialize(message))); }
  /// The next message of this type, skipping others; empty when none comes in time.
  boost::json::object NextOf(std::string_view type) {
    for (int i = 0; i < 50; ++i) {
      boost::beast::flat_buffer buffer;
      boost::system::error_code ec;
      FSocket.read(buffer, ec);
      if (ec)
        return {};
      boost::json::object message = boost::json::parse(boost::beast::buffers_to_string(buffer.data())).as_object();
      if (message["t"] == boost::json::string_view(type.data(), type.size()))
        return message;
    }
    return {};
  }

private:
  boost::asio::io_context FIo;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> FSocket;
};

/// The fixed ports must be free: another server on them would answer instead.
class LobbydProcess : public ::testing::Test {
protected:
  void SetUp() override {
    if (CanConnect(5722) || CanConnect(5724) || CanConnect(TConsolePage::kPort) || CanConnect(5725))
      GTEST_SKIP() << "ports 5722/5723/5724/5725 are in use on this machine";
  }
};

}  // namespace process
