/*
 * Ties the lobby socket's events to the form: text read goes on to HandleLobbyData, and a
 * disconnect clears the connection's state before the others are told.
 */
#include "app/MainForm.h"
#include "net/Connection.h"
#include "net/Listener.h"
#include "config/Texts.h"

void TMainForm::OpenServerSocket() { FServerSocket->Open(FOptions.FBindAddress, FOptions.FLobbyPort); }

void TMainForm::CloseServerSocket() {
  FServerSocket->Close();
  FRecvRest.clear();
}

void TMainForm::ServerSocketAccept(TConnection&) {}

void TMainForm::ServerSocketClientRead(TConnection& connection, std::string_view text) { HandleLobbyData(text, connection); }

void TMainForm::ServerSocketClientDisconnect(TConnection& connection) {
  // The key is the connection's address, which a later connection may get again, so its entry must
  // not outlive it.
  FRecvRest.erase(&connection);
  std::string name;
  int position = -1;
  // The later of two users on one connection is the one whose position comes back.
  for (int i = FUserList.Count() - 1; i >= 0; --i) {
    if (FUserList.GetUser(i)->GetSocket() == &connection) {
      // Copied now because the messages below need the name after the record is removed.
      name = FUserList.GetUser(i)->GetName();
      position = i;
      break;
    }
  }
  CloseServerDuelProposals(connection);
  // With no user found, position stays -1: nothing is announced, but the refresh below still runs.
  if (position >= 0 && FUserList.RemoveBySocket(&connection) >= 0) {
    AddChatLine(name + std::string(kHasDisconnected));
    BroadcastLine("Admin,DisconnectUser," + name + ",\"" + TimeStamp() + "\"");
  }
  NotifyUsersChanged();
  BroadcastUpdateStatus();
}
