#include "app/MainForm.h"

#include "app/LogRetention.h"

#include "config/SettingsFile.h"
#include "config/Texts.h"
#include "lobby/Lobby.h"
#include "net/EventLoop.h"
#include "net/Listener.h"

#include <cstdio>
#include <fstream>

void TMainForm::FormCreate() {
  FLoop->RunEvent([&] {
    // Steps that only concern the desktop list boxes have no counterpart here.
    FLobby->LoadAccessLog();
    FLobby->LoadDenyList();
    SetStartupValues(FSettings);
    if (!LoadSettings()) {
      // First start: the dialog comes before anything listens; start-up goes on once
      // the operator has closed it, in whatever way.
      SettingButtonClick([this] { FLoop->RunEvent([this] { FinishStartUp(); }); });
      return;
    }
    FinishStartUp();
  });
}

void TMainForm::FinishStartUp() {
  DeleteOldLogs();
  OpenServerSocket();
  OpenDuelServerSocket();
  OpenMetrics();
  FStarted = true;
  if (OnListening)
    OnListening();
  PostServerStatus([](const std::string* error) {
    if (error)
      throw std::runtime_error(*error);
  });
}

void TMainForm::FormClose() {
  // A second call after a failed transcript releases nothing twice.
  if (!FClosing) {
    FClosing = true;
    FUserList.Clear();
    CloseServerSocket();
  }
  WriteChatTranscript();
}

void TMainForm::WriteChatTranscript() {
  // One reading of the clock gives the date and the time of the name.
  TLocalTime now = FLobby->Now();
  char time[8];
  std::snprintf(time, sizeof time, "%02d%02d%02d", now.FHour, now.FMinute, now.FSecond);
  std::string path = "log/pelk_" + FormatFileDate(now) + "_" + time + ".txt";
  std::string text;
  text.reserve(FChatHistory.Bytes() + 2 * FChatHistory.Count());
  for (const std::string& line : FChatHistory.Lines())
    text.append(line).append("\r\n");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file)
    throw std::runtime_error(FormatText(kCannotCreateFile, path));
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file)
    throw std::runtime_error(FormatText(kCannotCreateFile, path));
}

void TMainForm::DeleteOldLogs() {
  const TLocalTime now = FLobby->Now();
  FLogSweepDay = now.DayNumber();
  const std::int64_t keepDays = FSettings.FLimits.FLogRetentionDays;
  if (keepDays == 0)
    return;
  const TLogSweep sweep = DeleteOldLogFiles("log", FLogSweepDay, keepDays);
  if (!sweep.FDeleted.empty() && OnLogInfo)
    OnLogInfo("lobbyd: deleted " + std::to_string(sweep.FDeleted.size()) + " access files and chat transcripts in log/ older than " +
              std::to_string(keepDays) + " days (LogRetentionDays)");
  for (const std::string& error : sweep.FErrors)
    ReportError(error);
}
