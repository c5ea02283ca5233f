#include "app/MainForm.h"

#include "access/LockedDenyFile.h"
#include "app/Log.h"
#include "app/LogDirectory.h"
#include "app/LogRetention.h"
#include "app/OperatorDesk.h"
#include "chatlog/ChatSpool.h"
#include "chatlog/Transcript.h"
#include "config/SettingsFile.h"
#include "config/Texts.h"
#include "lobby/Lobby.h"
#include "net/EventLoop.h"
#include "net/Listener.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

void TMainForm::RunStartStep(const std::function<void()>& step) {
  FLoop->RunEvent(step);
  if (!FStartFailure)
    return;
  const auto [failure, why] = *std::exchange(FStartFailure, std::nullopt);
  if (OnStartFailed)
    OnStartFailed(failure, why);
}

void TMainForm::FormCreate() {
  RunStartStep([&] {
    // Without log/ the spool waits for the first chat line: one report is enough.
    const std::optional<std::string> logProblem = LogDirectoryProblem();
    if (logProblem)
      ReportError(*logProblem);
    StartChatSpool(!logProblem);
    // Steps that only concern the desktop list boxes have no counterpart here.
    FLobby->LoadAccessLog();
    // An edit of the deny list that a crash cut short is finished before anything reads it.
    try {
      if (RecoverDenyFileEdit(std::string(kDenyListPath)))
        LogLine(TLogLevel::Warning, "lobbyd: an edit of " + std::string(kDenyListPath) +
                                        " was cut short when the server stopped; the file now holds what that edit made it");
    } catch (const std::exception& error) {
      ReportError(error);
    }
    FDesk->ExpireBans(false);
    FLobby->LoadDenyList();
    SetStartupValues(FSettings);
    bool opened = false;
    try {
      opened = LoadSettings();
    } catch (const std::exception& error) {
      FStartFailure.emplace(TStartFailure::kSettings, error.what());
      throw;
    }
    // Before the dialog: a health check sees why nothing listens yet.
    OpenMetrics();
    if (!opened) {
      // First start: the dialog comes before anything listens; start-up goes on once
      // the operator has closed it, in whatever way.
      SettingButtonClick([this] { RunStartStep([this] { FinishStartUp(); }); });
      return;
    }
    FinishStartUp();
  });
}

void TMainForm::FinishStartUp() {
  DeleteOldLogs();
  auto open = [this](std::string_view listener, void (TMainForm::*openIt)()) {
    try {
      (this->*openIt)();
    } catch (const std::exception& error) {
      const std::string why = "the " + std::string(listener) + " cannot listen: " + error.what();
      FStartFailure.emplace(TStartFailure::kListener, why);
      throw std::runtime_error(why);
    }
  };
  open("lobby", &TMainForm::OpenServerSocket);
  open("relay", &TMainForm::OpenDuelServerSocket);
  FStarted = true;
  if (OnListening)
    OnListening();
  PostServerStatus();
}

void TMainForm::AbandonStart() {
  // Nothing was said: an empty spool would only be an empty transcript at the next start.
  if (FChatSpool && FChatHistory.Count() == 0)
    FChatSpool->Remove();
}

void TMainForm::FormClose() {
  // A second call after a failed transcript releases nothing twice.
  if (!FClosing) {
    FClosing = true;
    FUserList.Clear();
    CloseServerSocket();
  }
  // One reading of the clock gives the date and the time of the name.
  WriteTranscriptAt(FLobby->Now(), FChatHistory.Lines());
  // Written whole: the spool has nothing more to keep.
  if (FChatSpool)
    FChatSpool->Remove();
}

void TMainForm::StartChatSpool(bool open) {
  const std::string path(TChatSpool::kPath);
  try {
    if (auto recovered = TChatSpool::Recover(path, FChatHistory.CapacityBytes(), FLobby->Now()))
      LogLine(TLogLevel::Warning, "lobbyd: the last run did not stop cleanly; its chat (" + std::to_string(recovered->FLines) +
                                      " lines, last written " + FormatFileDate(recovered->FLastWrite) + " " +
                                      FormatClockTime(recovered->FLastWrite) + ") is in " + recovered->FTranscript);
  } catch (const std::exception& error) {
    // The spool stays as it is for the next start to try again; this run keeps none.
    ReportError(error);
    return;
  }
  FChatSpool = std::make_unique<TChatSpool>(*FLoop, FChatHistory, path, [this](const std::string& text) { ReportError(text); });
  FLobby->SetChatSpool(FChatSpool.get());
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
    OnLogInfo("lobbyd: deleted " + std::to_string(sweep.FDeleted.size()) + " access files, audit trails and chat transcripts in log/ older than " +
              std::to_string(keepDays) + " days (LogRetentionDays)");
  for (const std::string& error : sweep.FErrors)
    ReportError(error);
}
