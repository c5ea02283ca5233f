#pragma once
#include "app/MainForm.h"
#include "app/OperatorDesk.h"
#include "console/Console.h"
#include "lobby/Lobby.h"
#include "relay/Relay.h"

/// What tests and benchmarks read and change inside the application object, beyond what
/// the program itself asks of it.
class TMainFormProbe {
public:
  explicit TMainFormProbe(TMainForm& form) : FForm(form) {}

  TUserList& UserList() { return FForm.FUserList; }
  TSettings& Settings() { return FForm.FSettings; }
  TChatHistory& ChatHistory() { return FForm.FChatHistory; }
  TLobby& Lobby() { return *FForm.FLobby; }
  TRelay& Relay() { return *FForm.FRelay; }
  TAdmission& Admission() { return FForm.FAdmission; }
  TMemoryBudget& Budget() { return FForm.FBudget; }
  /// The console's commands and the operator API.
  TOperatorDesk& Desk() { return *FForm.FDesk; }
  /// None until OpenConsole.
  TConsole* Console() { return FForm.FConsole.get(); }
  /// Puts the view at the end of the notices' path in the console's place (null: none).
  void SetView(TNoticeSink* view) { FForm.FNotices->SetView(view); }

private:
  TMainForm& FForm;
};
