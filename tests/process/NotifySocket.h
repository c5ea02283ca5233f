#pragma once
// The service manager's end of sd_notify: a datagram socket that the test names in
// NOTIFY_SOCKET as systemd would.
#include "ProcessSupport.h"

#include <sys/un.h>

namespace process {

/// The manager's end: a datagram socket bound to a path in the server's directory.
class TNotifySocket {
public:
  explicit TNotifySocket(const fs::path& path) : FPath(path.string()), FFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(FPath.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, FPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  ~TNotifySocket() { ::close(FFd); }
  const std::string& Path() const { return FPath; }

  /// Reads messages until one holds the text; false when none does in time. Every message
  /// read is kept.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{FFd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
        return false;
      char buffer[4096];
      const ssize_t got = ::recv(FFd, buffer, sizeof buffer, 0);
      if (got < 0)
        return false;
      FMessages.emplace_back(buffer, static_cast<std::size_t>(got));
      if (FMessages.back().find(text) != std::string::npos)
        return true;
    }
  }
  int Count(std::string_view text) const {
    return static_cast<int>(std::count_if(FMessages.begin(), FMessages.end(), [&](const std::string& m) { return m == text; }));
  }
  /// The STATUS messages in order.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> statuses;
    for (const std::string& message : FMessages)
      if (message.starts_with("STATUS="))
        statuses.push_back(message);
    return statuses;
  }
  const std::vector<std::string>& Messages() const { return FMessages; }

private:
  std::string FPath;
  int FFd;
  std::vector<std::string> FMessages;
};

/// The messages, one after the other, for a failure's message.
inline std::string Joined(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages)
    text += message + " | ";
  return text;
}

}  // namespace process
