#include "support/ServerFixture.h"

#include "lobby/Lobby.h"

#include <cstdlib>
#include <stdexcept>

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lobbyd-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
  FPrevious = std::filesystem::current_path();
  std::filesystem::current_path(FPath);
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::current_path(FPrevious, ec);
  std::filesystem::remove_all(FPath, ec);
}

TServerFixture::TServerFixture(std::function<void(TServerOptions&)> adjust) {
  TServerOptions options;
  options.FBindAddress = "127.0.0.1";
  options.FLobbyPort = 0;
  options.FRelayPort = 0;
  options.FStatusInterval = 1h;
  options.FServerInterval = 1h;
  options.FClock = FClock.AsClock();
  options.FSettingsPath = FDir.Path() / "lobbyd.ini";
  options.FConsolePort = 0;
  options.FMetricsAddress = "127.0.0.1:0";
  if (adjust)
    adjust(options);
  FForm = std::make_unique<TMainForm>(FIo, std::move(options));
  // Tests connect back to back from one loopback address; those of the connect rate set
  // it through the settings. (The admission alone: the dialog's save must not keep it.)
  Probe().Admission().SetConnectRate(100000);
  FForm->Loop().OnError = [this](const std::exception& error) {
    FErrors.push_back(error.what());
    FForm->ReportError(error);
  };
}

TServerFixture::~TServerFixture() {
  FForm.reset();
  // Let the cancelled operations finish so nothing outlives the test.
  FIo.restart();
  FIo.poll();
}

void TServerFixture::OpenListeners() {
  // Tests log users in back to back, which by the wall clock would make a storm of them
  // and gather the others' status lists; the tests of that window turn it on themselves.
  Probe().Settings().FLimits.FStatusCoalesceMs = 0;
  Probe().Settings().FLimits.FStatusBytesPerSecond = std::int64_t{1} << 30;
  FForm->OpenServerSocket();
  FForm->OpenDuelServerSocket();
}

std::vector<TConnection*> TServerFixture::AllConnections() const {
  auto connections = FForm->ServerSocket().Connections();
  auto relay = FForm->DuelServerSocket().Connections();
  connections.insert(connections.end(), relay.begin(), relay.end());
  return connections;
}

void TServerFixture::Register(TTestClient& client, std::string_view name, std::string_view status, std::string_view wait) {
  RunEvent([&] { Probe().Lobby().RegisterUser(name, *client.ServerSide(), status, wait); });
}

void TServerFixture::Pump(std::chrono::milliseconds duration) {
  if (FIo.stopped())
    FIo.restart();
  FIo.run_for(duration);
}

