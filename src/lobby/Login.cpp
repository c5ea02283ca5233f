#include "console/MainForm.h"

void TMainForm::HandleNewUser(const TFields&, TConnection&) {}
void TMainForm::LoadAccessLog() {}
void TMainForm::LoadDenyList() {}
