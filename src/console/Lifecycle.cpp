/*
 * Opens both server sockets within a single event of the loop.
 */
#include "console/MainForm.h"
#include "net/EventLoop.h"

void TMainForm::FormCreate() {
  FLoop->RunEvent([&] {
    OpenServerSocket();
    OpenDuelServerSocket();
  });
}

void TMainForm::FormClose() { CloseServerSocket(); }
