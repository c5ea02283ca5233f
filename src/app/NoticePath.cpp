/*
 * Passes errors to the log and the operator's view, and other notices to the view alone. An error
 * goes into the digest, which hands text and repeat count back to ShowError; a settings problem
 * skips the digest and is logged and shown at once. A one-second timer flushes the digest. The
 * code that adds to the digest also starts that timer, so a new caller of FErrors.Add must do the
 * same.
 */
#include "app/NoticePath.h"

#include "app/AppTexts.h"
#include "app/Log.h"
#include "config/IntegerConversion.h"
#include "config/SettingsProblem.h"
#include "config/Texts.h"
#include "console/TextCodec.h"
#include "lobby/TextBounds.h"
#include "net/Timer.h"

namespace {

/// An error's text is cut to this before it is shown: it may quote what a client sent.
constexpr std::size_t kMaxErrorBytes = 300;
/// A settings problem holds the file's path and a quoted value: room for both.
constexpr std::size_t kMaxSettingsProblemBytes = 800;

}  // namespace

TNoticePath::TNoticePath(TEventLoop& loop, std::chrono::milliseconds errorWindow)
    : FErrors(errorWindow, [this](const std::string& text, std::uint64_t count) { ShowError(text, count); }) {
  FErrorTimer = std::make_unique<TTimer>(loop, std::chrono::seconds(1), [this] {
    // Flush returning false ends the ticking; the next ReportError that adds to the digest starts
    // it again.
    if (!FErrors.Flush())
      FErrorTimer->Stop();
  });
}

// Defined here because the header only declares TTimer, and the unique_ptr needs the whole type to
// delete it.
TNoticePath::~TNoticePath() = default;

void TNoticePath::Notice(const TNotice& notice) {
  if (notice.FKind == TNotice::TKind::kError)
    return ReportError(notice.FText);
  if (FView)
    FView->Notice(notice);
}

void TNoticePath::ReportError(const std::exception& error) {
  if (const auto* settings = dynamic_cast<const TSettingsError*>(&error))
    return ReportSettingsProblem(settings->Problem());
  // The first argument of Add is the kind, the second the text shown. With one fixed kind for bad
  // numbers, a client sending "1x", then "2x", fills one kind, not two.
  const bool fromClient = dynamic_cast<const TConvertError*>(&error) != nullptr;
  FErrors.Add(fromClient ? std::string("a number from a client") : std::string(error.what()), ShowableText(error.what(), kMaxErrorBytes));
  if (!FErrorTimer->Running())
    FErrorTimer->Start();
}

void TNoticePath::ReportError(const std::string& text) {
  // The uncut text is the kind, so two long errors that differ only past the cut still count
  // apart.
  FErrors.Add(text, ShowableText(text, kMaxErrorBytes));
  if (!FErrorTimer->Running())
    FErrorTimer->Start();
}

void TNoticePath::ReportSettingsWarnings(const std::vector<TSettingsProblem>& warnings) {
  // With 25 warnings, 20 are reported here and the line below says 5 more; that line goes to the
  // log, not to the view.
  for (std::size_t i = 0; i < warnings.size() && i < kMaxSettingsWarnings; ++i)
    ReportSettingsProblem(warnings[i]);
  if (warnings.size() > kMaxSettingsWarnings)
    LogLine(TLogLevel::Warning, "lobbyd: warning: " + std::to_string(warnings.size() - kMaxSettingsWarnings) +
                                    " more in the settings file; lobbyd --check lists them all");
}

void TNoticePath::ReportSettingsProblem(const TSettingsProblem& problem) {
  const std::string english = TTextCodec().ToUtf8(ShowableText(problem.Located(), kMaxSettingsProblemBytes));
  if (problem.FError)
    LogLine(TLogLevel::Error, "lobbyd: error: " + english);
  else
    LogLine(TLogLevel::Warning, "lobbyd: warning: " + english);
  // A warning reaches the view as kError too; the log line is what tells the two apart.
  if (FView)
    FView->Notice({TNotice::TKind::kError, ShowableText(problem.LocatedJapanese(), kMaxSettingsProblemBytes)});
}

void TNoticePath::ShowError(const std::string& text, std::uint64_t repeats) {
  const std::string shown = repeats > 0 ? text + FormatText(kRepeatedError, std::to_string(repeats)) : text;
  // The terminal reads UTF-8; errors are few, so a converter per report costs nothing.
  LogLine(TLogLevel::Error, "lobbyd: error: " + TTextCodec().ToUtf8(shown));
  // Past the digest: straight to the view.
  if (FView)
    FView->Notice({TNotice::TKind::kError, shown});
}
