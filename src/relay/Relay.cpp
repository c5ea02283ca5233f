#include "console/MainForm.h"
#include "net/Listener.h"

void TMainForm::OpenDuelServerSocket() { DuelServerSocket().Open(Options().FBindAddress, Options().FRelayPort); }
void TMainForm::DuelServerSocketAccept(TConnection&) {}
void TMainForm::DuelServerSocketClientRead(TConnection& connection, std::string_view chunk) { HandleDuelData(chunk, connection); }
void TMainForm::HandleDuelData(std::string_view, TConnection&) {}
void TMainForm::DuelServerSocketClientDisconnect(TConnection&) {}
