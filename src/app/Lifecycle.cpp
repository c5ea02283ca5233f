#include "app/MainForm.h"

#include "app/Log.h"
#include "app/LogDirectory.h"
#include "app/LogRetention.h"
#include "app/OperatorDesk.h"
#include "config/SettingsFile.h"
#include "config/Texts.h"
#include "lobby/ChatSpool.h"
#include "lobby/Lobby.h"
#include "lobby/Transcript.h"
#include "net/EventLoop.h"
#include "net/Listener.h"

#include <filesystem>
#include <optional>

void TMainForm::FormCreate() {
  FLoop->RunEvent([&] {
    // Without log/ the spool waits for the first chat line: one report is enough.
    const std::optional<std::string> logProblem = LogDirectoryProblem();
    if (logProblem)
      ReportError(*logProblem);
    StartChatSpool(!logProblem);
    // Steps that only concern the desktop list boxes have no counterpart here.
    FLobby->LoadAccessLog();
    FDesk->ExpireBans(false);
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
  PostServerStatus();
}

void TMainForm::FormClose() {
  // A second call after a failed transcript releases nothing twice.
  if (!FClosing) {
    FClosing = true;
    FUserList.Clear();
    CloseServerSocket();
  }
  // One reading of the clock gives the date and the time of the name.
  WriteTranscript(TranscriptPath(FLobby->Now()), FChatHistory.Lines());
  // Written whole: the spool has nothing more to keep.
  if (FChatSpool)
    FChatSpool->Remove();
}

void TMainForm::StartChatSpool(bool open) {
  const std::string path(TChatSpool::kPath);
  try {
    if (auto recovered = TChatSpool::Recover(path, FChatHistory.CapacityBytes()))
      LogLine(TLogLevel::Warning, "lobbyd: the last run did not stop cleanly; its chat (" + std::to_string(recovered->FLines) +
                                      " lines) is in " + recovered->FTranscript);
  } catch (const std::exception& error) {
    // The spool stays as it is for the next start to try again; this run keeps none.
    ReportError(error);
    return;
  }
  FChatSpool = std::make_unique<TChatSpool>(*FLoop, FChatHistory, path, [this](const std::string& text) { ReportError(text); });
  FNotices->SetChatSpool(FChatSpool.get());
  if (open)
    FChatSpool->Open();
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
