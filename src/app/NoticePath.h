#pragma once
#include "app/ErrorDigest.h"
#include "config/SettingsProblem.h"
#include "net/Notice.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class TEventLoop;
class TTimer;

/// The server's one path of notices to the operator: the subsystems raise into it. Errors
/// are cut, escaped and collapsed by kind before they are logged and shown; every notice
/// reaches the view (the console, once open) as it is. Without a view errors go to the
/// log only. What a notice tells of is kept by its owner, never here.
class TNoticePath : public TNoticeSink {
public:
  /// Errors of one kind reach the operator at most once in errorWindow (with a count).
  TNoticePath(TEventLoop& loop, std::chrono::milliseconds errorWindow);
  ~TNoticePath() override;

  void Notice(const TNotice& notice) override;
  /// An error for the operator; a bad number from a client is one kind whatever its text.
  /// A settings error is logged in English and shown in Japanese.
  void ReportError(const std::exception& error);
  void ReportError(const std::string& text);
  /// The settings file's warnings: logged in English and shown in Japanese, at most
  /// kMaxSettingsWarnings of them and a line saying how many more there are.
  void ReportSettingsWarnings(const std::vector<TSettingsProblem>& warnings);
  static constexpr std::size_t kMaxSettingsWarnings = 20;
  void SetView(TNoticeSink* view) { FView = view; }

private:
  /// The operator's own file: each problem as it comes, never collapsed with others.
  void ReportSettingsProblem(const TSettingsProblem& problem);
  /// Shows one report of the error digest: the text, and the repeats it stands for.
  void ShowError(const std::string& text, std::uint64_t repeats);

  TErrorDigest FErrors;
  /// Ticks while the error digest has a window open.
  std::unique_ptr<TTimer> FErrorTimer;
  TNoticeSink* FView = nullptr;
};
