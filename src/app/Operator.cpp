#include "app/MainForm.h"

#include "app/AppTexts.h"
#include "console/Console.h"
#include "console/OperatorView.h"
#include "console/TextCodec.h"
#include "lobby/Lobby.h"
#include "lobby/SendLine.h"
#include "registry/StatusWords.h"

#include <exception>
#include <iostream>

bool TMainForm::OpenConsole() {
  if (FConsole)
    return true;
  auto console = std::make_unique<TConsole>(
      *FLoop, static_cast<TOperator&>(*this), TConsoleOptions{FOptions.FConsoleFlushInterval, FOptions.FConsoleSampleInterval});
  try {
    console->Open(FOptions.FConsolePort, FOptions.FConsoleTokenPath);
  } catch (const std::exception& error) {
    // The lobby serves its clients without a console; the operator hears why there is none.
    ReportError(error.what());
    return false;
  }
  FConsole = std::move(console);
  SetView(FConsole.get());
  return true;
}

std::string TMainForm::ConsoleStartLine() const {
  if (!FConsole)
    return {};
  return "lobbyd: operator console at " + FConsole->Address() + " (paste the token from " + FConsole->TokenPath().string() + ")";
}

void TMainForm::DisconnectMenuClick(std::string_view selectedName) {
  if (selectedName.empty())
    return;
  if (TUserInfo* user = FUserList.FindByName(selectedName))
    SendLine("Admin,AccessDeny", user->GetSocket());
}

void TMainForm::UpdateDenyButtonClick() {
  FLobby->LoadDenyList();
  if (FView)
    FView->ShowMessage(std::string(kDenyListLoaded));
}

void TMainForm::ReportError(const std::string& text) {
  // The terminal reads UTF-8; errors are rare, so a converter per report costs nothing.
  std::cerr << "lobbyd: error: " << TTextCodec().ToUtf8(text) << std::endl;
  if (FView)
    FView->ShowError(text);
}

std::vector<TUserRow> TMainForm::UserRows() const {
  std::vector<TUserRow> rows;
  rows.reserve(static_cast<std::size_t>(FUserList.Count()));
  for (int i = 0; i < FUserList.Count(); ++i) {
    const TUserInfo* user = FUserList.GetUser(i);
    rows.push_back({user->GetName(), user->GetStatus(), user->GetWaitText() == kWaitNG});
  }
  return rows;
}

std::vector<std::string> TMainForm::StatusWords() const { return {std::begin(kStatusWords), std::end(kStatusWords)}; }

TLocalTime TMainForm::Now() const { return FLobby->Now(); }
