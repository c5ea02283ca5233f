#include "console/MainForm.h"

void TMainForm::PostServerStatus() {}
std::string TMainForm::GetLocalIPAddress() { return {}; }
