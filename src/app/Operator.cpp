#include "app/MainForm.h"

#include "app/AppTexts.h"
#include "app/Log.h"
#include "console/Console.h"
#include "console/TextCodec.h"
#include "lobby/Lobby.h"
#include "lobby/LobbyTexts.h"
#include "config/IntegerConversion.h"
#include "config/Texts.h"
#include "framing/SendLine.h"
#include "lobby/TextBounds.h"
#include "net/Connection.h"
#include "net/Timer.h"
#include "registry/StatusWords.h"

#include <exception>
#include <filesystem>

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

void TMainForm::Disconnect(std::string_view selectedName) {
  if (selectedName.empty())
    return;
  TUserInfo* user = FUserList.FindByName(selectedName);
  if (user == nullptr || user->GetSocket() == nullptr)
    return;
  SendLine("Admin,AccessDeny", user->GetSocket());
  // A client that does not leave when asked is made to.
  user->GetSocket()->SetDeadline(FOptions.FForcedCloseAfter, kClosedByOperator);
}

void TMainForm::ReloadDenyList() {
  FLobby->ReloadDenyList([this](std::optional<std::size_t> entries) {
    // Without the file, or with one that cannot be read, the list in force stays: say
    // which, and how many entries hold.
    std::error_code ec;
    const bool exists = std::filesystem::exists(std::string(kDenyListPath), ec);
    const std::string_view text = entries ? kDenyListLoaded : exists ? kDenyListUnreadable : kNoDenyListFile;
    FNotices->Notice({TNotice::TKind::kMessage, FormatText(text, std::to_string(FLobby->DenyEntryCount()))});
  });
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
