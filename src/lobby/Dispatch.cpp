/*
 * Turns what a lobby connection sends into handler calls. A read is joined to that connection's
 * unfinished line from FRecvRest, each complete message is split into fields, and field 1 picks
 * the handler. Whatever is still unfinished goes back into FRecvRest for the next read.
 */
#include "app/MainForm.h"
#include "net/Connection.h"

#include <array>
#include <utility>

void TMainForm::HandleLobbyData(std::string_view text, TConnection& connection) {
  // Each connection reassembles its own text: one client's half line never joins another's.
  std::string carryOver;
  if (auto found = FRecvRest.find(&connection); found != FRecvRest.end()) {
    carryOver = std::move(found->second);
    FRecvRest.erase(found);
  }
  // Its destructor runs on each way out, after the size check below, so a rest cleared there
  // leaves no entry behind.
  struct TKeep {
    TMainForm& Form;
    TConnection& Connection;
    std::string& CarryOver;
    ~TKeep() {
      // Kept also when a handler's error abandons the rest of the text.
      if (!CarryOver.empty() && Connection.Connected())
        Form.FRecvRest[&Connection] = std::move(CarryOver);
    }
  } keep{*this, connection, carryOver};
  NoteLobbyRead(connection);
  AssembleMessages(carryOver, text, [&](std::string_view line) {
    // While the connection's login waits for its host name, its messages wait behind it.
    if (!DeferLobbyMessage(line, connection))
      DispatchLobbyMessage(line, connection);
    return true;
  });
  // Checked once the complete messages have run, so only the unfinished line counts towards the
  // limit.
  if (carryOver.size() > kMaxRecvRest) {
    carryOver.clear();
    connection.RequestClose();
  }
  NotifyUsersChanged();
}

void TMainForm::SendLine(std::string_view text, TConnection* connection) {
  if (connection == nullptr || !connection->Connected())
    return;
  connection->Send(MakeFrame(FrameLine(text)));
}

void TMainForm::DispatchLobbyMessage(std::string_view line, TConnection& connection) {
  using THandler = void (TMainForm::*)(const TFields&, TConnection&);
  static constexpr std::array<std::pair<std::string_view, THandler>, 8> kCommands{{
      {"NewUser", &TMainForm::HandleNewUser},
      {"UserInfo", &TMainForm::HandleUserInfo},
      {"RequestDuel", &TMainForm::HandleRequestDuel},
      {"DuelOK", &TMainForm::HandleDuelOK},
      {"DuelNG", &TMainForm::HandleDuelNG},
      {"ServerDuelOK", &TMainForm::HandleServerDuelOK},
      {"RequestServerDuel", &TMainForm::HandleRequestServerDuel},
      {"Chat", &TMainForm::HandleChat},
  }};
  TFields fields = SplitFields(line);
  // Field 1 is read below, so a line with a single field is dropped. "Bob,Chat,hi,</END>" gives
  // four fields and goes to HandleChat.
  if (fields.size() < 2)
    return;
  for (const auto& [word, handler] : kCommands) {
    if (fields[1] == word) {
      (this->*handler)(fields, connection);
      return;
    }
  }
}
