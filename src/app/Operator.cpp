/*
 * Opens the operator's console and answers questions about it; an empty FConsole means there is
 * none, and the getters then return an empty string or 0.
 */
#include "app/MainForm.h"

#include "app/OperatorDesk.h"
#include "console/Console.h"

#include <exception>

bool TMainForm::OpenConsole() {
  if (FConsole)
    return true;
  auto console = std::make_unique<TConsole>(
      *FLoop, *FDesk, TConsoleOptions{FOptions.FConsoleFlushInterval, FOptions.FConsoleSampleInterval, FOptions.FWrongTokenReport, FOptions.FWrongLoginDelay});
  try {
    // The console stays in a local until Open succeeds, so after a failure FConsole is still empty
    // and a later call can try again.
    console->Open(FOptions.FConsolePort, FOptions.FConsoleTokenPath);
  } catch (const std::exception& error) {
    // The lobby serves its clients without a console; the operator hears why there is none.
    ReportError(error.what());
    return false;
  }
  FConsole = std::move(console);
  // The notice path holds a plain pointer, so it is set once FConsole owns the object.
  FNotices->SetView(FConsole.get());
  return true;
}

std::string TMainForm::ConsoleAddress() const { return FConsole ? FConsole->Address() : std::string(); }

std::size_t TMainForm::ConsolePageCount() const { return FConsole ? FConsole->PageCount() : 0; }

std::string TMainForm::ConsoleStartLine() const {
  if (!FConsole)
    return {};
  return "lobbyd: operator console at " + FConsole->Address() + " (paste the token from " + FConsole->TokenPath().string() + ")";
}
