#include "directory/ServerStatus.h"

#include "config/Settings.h"
#include "config/Texts.h"
#include "directory/DirectoryTexts.h"
#include "directory/PostRequest.h"
#include "directory/StatusPost.h"
#include "net/EventLoop.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netdb.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
/// Creates the body file anew with the body and CR LF. A header file left by an earlier
/// failed report goes too, so the files found after a failure are this report's.
void WriteBodyFile(std::string_view body) {
  const std::string name(kPostFileName);
  std::error_code ignored;
  std::filesystem::remove(std::string(kHeadFileName), ignored);
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  if (!file.is_open())
    throw std::runtime_error(FormatText(kCannotCreateFile, name));
  file.write(body.data(), static_cast<std::streamsize>(body.size()));
  file.write("\r\n", 2);
  file.close();
  if (!file)
    throw std::runtime_error(FormatText(kCannotCreateFile, name));
}
}  // namespace

TServerStatus::TServerStatus(TEventLoop& loop, const TSettings& settings, std::function<int()> userCount,
                             std::chrono::milliseconds timeLimit)
    : FLoop(loop), FSettings(settings), FUserCount(std::move(userCount)), FTimeLimit(timeLimit) {}

TServerStatus::~TServerStatus() = default;

void TServerStatus::PostServerStatus(TPostDone onDone) {
  if (!onDone)
    onDone = [](const std::string*) {};
  if (!FSettings.FAutoServer) {
    onDone(nullptr);
    return;
  }
  // A tick while a report still waits starts no second one: both would share the two
  // working files, and the running one reports its own outcome.
  if (FStatusPost && FStatusPost->Running()) {
    ++FStats.FSkipped;
    onDone(nullptr);
    return;
  }
  // Counts the outcome and the time taken, then hands the outcome on.
  const auto started = std::chrono::steady_clock::now();
  onDone = [this, started, onDone = std::move(onDone)](const std::string* error) {
    ++(error == nullptr ? FStats.FOk : FStats.FFailed);
    if (OnReportEnded)
      OnReportEnded(std::chrono::steady_clock::now() - started);
    onDone(error);
  };
  // The address and the body are taken now; a setting changed while the report waits
  // applies from the next one.
  const std::string address = FSettings.FServerCGI;
  std::optional<std::string> error;
  TPostAddress target;
  try {
    const std::string serverName = FSettings.FServerAutoIP ? GetLocalIPAddress() : FSettings.FServerName;
    WriteBodyFile(BuildPostBody(serverName, FSettings, FUserCount()));
    target = ParsePostAddress(address);
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  if (error) {
    onDone(&*error);
    return;
  }
  if (!FStatusPost)
    FStatusPost = std::make_unique<TStatusPost>(FLoop, FTimeLimit);
  FStatusPost->Start(std::move(target), std::string(kPostFileName), std::string(kHeadFileName),
                     [onDone = std::move(onDone)](const std::string* error) {
                       // Only a completed report clears its files; after a failure they
                       // stay for the operator to look at.
                       if (error == nullptr) {
                         std::error_code ignored;
                         std::filesystem::remove(std::string(kPostFileName), ignored);
                         std::filesystem::remove(std::string(kHeadFileName), ignored);
                       }
                       onDone(error);
                     });
}

std::string TServerStatus::GetLocalIPAddress() {
  char name[128] = {};
  if (::gethostname(name, sizeof name) != 0)
    return {};
  name[sizeof name - 1] = '\0';
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
    return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  return ok ? std::string(text) : std::string();
}
