#include "console/MainForm.h"

bool TMainForm::LoadSettings() { return true; }
void TMainForm::SaveSettings() {}
