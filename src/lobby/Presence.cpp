#include "console/MainForm.h"

void TMainForm::HandleUserInfo(const TFields&, TConnection&) {}
void TMainForm::HandleChat(const TFields&, TConnection&) {}
void TMainForm::HandleRequestDuel(const TFields&, TConnection&) {}
void TMainForm::HandleDuelOK(const TFields&, TConnection&) {}
void TMainForm::HandleDuelNG(const TFields&, TConnection&) {}
void TMainForm::HandleRequestServerDuel(const TFields&, TConnection&) {}
void TMainForm::HandleServerDuelOK(const TFields&, TConnection&) {}
