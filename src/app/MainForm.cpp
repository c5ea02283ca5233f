#include "app/MainForm.h"

#include "config/SettingForm.h"
#include "console/Console.h"
#include "console/OperatorView.h"
#include "console/TextCodec.h"
#include "net/EventLoop.h"
#include "net/Listener.h"
#include "net/Timer.h"
#include "relay/Relay.h"

#include <iostream>

TMainForm::TMainForm(boost::asio::io_context& io, TServerOptions options)
    : FOptions(std::move(options)), FLoop(std::make_unique<TEventLoop>(io)), FRelay(std::make_unique<TRelay>(FUserList)) {
  FLoop->OnError = [this](const std::string& text) { ReportError(text); };

  FServerSocket = std::make_unique<TListener>(*FLoop);
  FServerSocket->OnAccept = [this](TConnection& connection) { ServerSocketAccept(connection); };
  FServerSocket->OnRead = [this](TConnection& connection, std::string_view text) { ServerSocketClientRead(connection, text); };
  FServerSocket->OnDisconnect = [this](TConnection& connection) { ServerSocketClientDisconnect(connection); };

  FDuelServerSocket = std::make_unique<TListener>(*FLoop);
  FDuelServerSocket->OnAccept = [this](TConnection& connection) { DuelServerSocketAccept(connection); };
  FDuelServerSocket->OnRead = [this](TConnection& connection, std::string_view chunk) { DuelServerSocketClientRead(connection, chunk); };
  FDuelServerSocket->OnDisconnect = [this](TConnection& connection) { DuelServerSocketClientDisconnect(connection); };

  // Both timers run from the creation of the application object to its end.
  FStatusTimer = std::make_unique<TTimer>(*FLoop, FOptions.FStatusInterval, [this] { StatusTimerTimer(); });
  FServerTimer = std::make_unique<TTimer>(*FLoop, FOptions.FServerInterval, [this] { ServerTimerTimer(); });
  FStatusTimer->Start();
  FServerTimer->Start();
}

TMainForm::~TMainForm() {
  FStatusTimer->Stop();
  FServerTimer->Stop();
  FServerSocket->Close();
  FDuelServerSocket->Close();
}

void TMainForm::AddChatLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 17);
  line.append(text).append(" ").append(TimeStamp());
  FChatHistory.Append(line);
  if (FView)
    FView->ChatLineAdded(line);
}

std::string TMainForm::TimeStamp() const { return FormatTimeStamp(Now()); }

void TMainForm::ReportError(const std::string& text) {
  // The terminal reads UTF-8; errors are rare, so a converter per report costs nothing.
  std::cerr << "lobbyd: error: " << TTextCodec().ToUtf8(text) << std::endl;
  if (FView)
    FView->ShowError(text);
}

void TMainForm::NotifyUsersChanged() {
  if (FView)
    FView->UsersChanged();
}

void TMainForm::StatusTimerTimer() { BroadcastAllStatus(); }

void TMainForm::ServerTimerTimer() { PostServerStatus(); }

void TMainForm::OpenDuelServerSocket() { FDuelServerSocket->Open(FOptions.FBindAddress, FOptions.FRelayPort); }

// Relay connections need nothing set up: their socket errors end in their close.
void TMainForm::DuelServerSocketAccept(TConnection&) {}

void TMainForm::DuelServerSocketClientRead(TConnection& connection, std::string_view chunk) { FRelay->HandleDuelData(chunk, connection); }

void TMainForm::DuelServerSocketClientDisconnect(TConnection& connection) { FRelay->EndRelay(connection); }
