/*
 * Runs a server program as a child process on a loopback port and reads its HTTP API. The
 * constructor picks the port, writes the configuration and spawns the child; Query and Diagnosis
 * then ask that port through Get, and the destructor ends the child and reaps it. The directory is
 * held by reference, so it must outlive the object. A successful spawn does not mean the server
 * answers yet, so a caller has to repeat Query until samples come.
 */
#include "metrics/PrometheusRunner.h"
#include "support/HttpGet.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

namespace json = boost::json;

/// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel choose one at bind; getsockname then reads the
  // choice back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

/// One GET to 127.0.0.1:port, with the connection closed after it: the body of a 200, or
/// nothing (refused, another status, no answer within a few seconds).
std::optional<std::string> Get(std::uint16_t port, const std::string& target) {
  const std::string answer = HttpGetWhole(port, target);
  auto split = answer.find("\r\n\r\n");
  // Searching backwards from position 0 can match only at the very start, so this tests the status
  // line as a prefix.
  if (answer.rfind("HTTP/1.1 200 ", 0) != 0 || split == std::string::npos)
    return std::nullopt;
  // Go's server answers small bodies whole, larger ones chunked; the API's answers here are small.
  if (answer.find("Transfer-Encoding: chunked") != std::string::npos)
    return std::nullopt;
  return answer.substr(split + 4);
}

}  // namespace

TPrometheus::TPrometheus(const std::string& program, const TScratchDir& dir, std::uint16_t target) : FDir(dir), FPort(FreePort()) {
  const std::string config = dir.Write("prometheus.yml",
                                       "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                       "scrape_configs:\n  - job_name: lobbyd\n    static_configs:\n"
                                       "      - targets: ['127.0.0.1:" + std::to_string(target) + "']\n");
  std::vector<std::string> args = {program, "--config.file=" + config, "--storage.tsdb.path=" + dir.Path() + "/data",
                                    "--web.listen-address=127.0.0.1:" + std::to_string(FPort)};
  // These pointers lead into the strings of args, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, (dir.Path() + "/prometheus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Runs after standard output is opened on the log, so standard error ends up in the same file.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  // The program is taken as a path, with no search through PATH. A failed spawn leaves -1, which
  // makes Started false and the destructor do nothing.
  if (::posix_spawn(&FPid, program.c_str(), &files, nullptr, argv.data(), environ) != 0)
    FPid = -1;
  posix_spawn_file_actions_destroy(&files);
}

TPrometheus::~TPrometheus() {
  // A pid of -1 passed to kill would signal every process this user may signal.
  if (FPid <= 0)
    return;
  ::kill(FPid, SIGTERM);
  // Waits up to 200 times 50 ms, about 10 s. Zero means the child still runs; any other result
  // ends the loop.
  for (int i = 0; i < 200 && ::waitpid(FPid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(50ms);
  // If the loop already reaped the child, this returns -1 and no kill goes to a pid that may since
  // belong to another process.
  if (::waitpid(FPid, nullptr, WNOHANG) == 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
}

std::string TPrometheus::Diagnosis() const {
  return "targets: " + Get(FPort, "/api/v1/targets").value_or("(none)") + "\nlog:\n" +
         RunCommand("tail -n 20 " + FDir.Path() + "/prometheus.log").FOutput;
}

std::vector<std::pair<json::object, std::string>> TPrometheus::Query(const std::string& encodedQuery) const {
  std::vector<std::pair<json::object, std::string>> samples;
  auto body = Get(FPort, "/api/v1/query?query=" + encodedQuery);
  if (!body)
    return samples;
  boost::system::error_code ec;
  json::value answer = json::parse(*body, ec);
  if (ec || !answer.is_object())
    return samples;
  const json::value* result = answer.as_object().if_contains("data");
  // The pointer is reused: it holds "data" first, then the "result" inside it.
  if (!result || !result->is_object() || !(result = result->as_object().if_contains("result")) || !result->is_array())
    return samples;
  // A sample's value is a pair of time and text, such as [time, "42"], and the text is kept. The
  // at calls throw on another shape, so the query has to yield a vector, not a scalar.
  for (const json::value& series : result->as_array())
    samples.emplace_back(series.at("metric").as_object(), std::string(series.at("value").as_array().at(1).as_string()));
  return samples;
}
