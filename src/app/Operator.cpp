#include "app/MainForm.h"

#include "app/AppTexts.h"
#include "console/Console.h"
#include "console/OperatorView.h"
#include "console/TextCodec.h"
#include "lobby/Lobby.h"
#include "lobby/SendLine.h"

#include <exception>
#include <iostream>

bool TMainForm::OpenConsole() {
  if (FConsole)
    return true;
  auto console = std::make_unique<TConsole>(*this);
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
