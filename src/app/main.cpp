// lobbyd: the lobby and relay server. The settings file lies beside the executable unless
// --settings names another; every other file is relative to the working directory. What
// it has to say goes to standard error, its log (standard output is for --version,
// --help and --check).
#include "app/CommandLine.h"
#include "app/DescriptorLimit.h"
#include "app/DirectoryLock.h"
#include "app/ExitStatus.h"
#include "app/Log.h"
#include "app/MainForm.h"
#include "app/OperatorCommand.h"
#include "app/ServerMetrics.h"
#include "app/ServiceNotifier.h"
#include "app/SettingsCheck.h"
#include "config/SettingsStore.h"
#include "console/TextCodec.h"
#include "metrics/MetricsServer.h"
#include "net/EventLoop.h"
#include "net/Listener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

namespace {

/// An open console page gets the error of a start that cannot serve before the process
/// ends: its updates go out a few times a second.
constexpr std::chrono::milliseconds kConsoleGrace{1000};

/// A stop request closes the server. When the chat transcript cannot be written the
/// server stays up (lobby closed) so the operator can mend the cause and stop again; a
/// second failure gives up and exits with status 1.
void AwaitStop(boost::asio::signal_set& signals, TMainForm& form, TServiceNotifier& notifier, boost::asio::io_context& io, int& failures) {
  signals.async_wait([&](boost::system::error_code ec, int) {
    if (ec)
      return;
    if (failures == 0) {
      LogLine(TLogLevel::Info, "lobbyd: stopping");
      notifier.Stopping();
    }
    bool done = false;
    form.Loop().RunEvent([&] {
      form.FormClose();
      done = true;
    });
    if (done) {
      io.stop();
      return;
    }
    if (++failures > 1) {
      LogLine(TLogLevel::Error, "lobbyd: the chat transcript was not written again; exiting without it");
      io.stop();
      return;
    }
    LogLine(TLogLevel::Warning, "lobbyd: the chat transcript was not written; mend the cause and stop again to retry");
    AwaitStop(signals, form, notifier, io, failures);
  });
}

/// SIGHUP reloads the deny list and the limits, as an event of the loop, and says so.
void AwaitReload(boost::asio::signal_set& hangups, TMainForm& form) {
  hangups.async_wait([&](boost::system::error_code ec, int) {
    if (ec)
      return;
    form.Loop().RunEvent([&] {
      form.ReloadDenyListAndLimits([](const std::string& reloaded) { LogLine(TLogLevel::Info, "lobbyd: " + reloaded); });
    });
    AwaitReload(hangups, form);
  });
}

void SayWhereWeListen(TMainForm& form) {
  LogLine(TLogLevel::Info, "lobbyd: lobby listening on port " + std::to_string(form.ServerSocket().Port()));
  LogLine(TLogLevel::Info, "lobbyd: relay listening on port " + std::to_string(form.DuelServerSocket().Port()));
  if (form.Metrics().Server().Active())
    LogLine(TLogLevel::Info, "lobbyd: metrics and health check on port " + std::to_string(form.Metrics().Server().Port()));
}

/// Ends a start before the server has a loop: says why on the log and to the manager.
int Refuse(int status, const std::string& why) {
  LogLine(TLogLevel::Error, "lobbyd: " + why);
  NotifyServiceFailed(why);
  return status;
}

int RunServer(const TCommandLine& commandLine) {
  TServerOptions options;
  options.FSettingsPath = commandLine.FSettingsPath;
  options.FMaxConnections = ConnectionCapFor(RaiseDescriptorLimit());
  LogLine(TLogLevel::Info, "lobbyd " LOBBYD_VERSION " starting; settings file " +
                               (options.FSettingsPath.empty() ? TSettingsStore::BesideExecutable() : options.FSettingsPath).string());
  // Before anything of the working directory's is read or written: a second server there
  // would take the first one's chat spool and write over its files.
  std::optional<TDirectoryLock> lock;
  try {
    lock.emplace();
  } catch (const TDirectoryTaken& taken) {
    return Refuse(kExitDirectoryTaken, taken.what());
  } catch (const std::exception& error) {
    return Refuse(kExitCannotLock, error.what());
  }
  boost::asio::io_context io;
  // Catch stop requests from the first moment: one that comes during start-up waits
  // for the loop and then closes the server properly.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // Caught from the first moment too: its default action would end the server.
  boost::asio::signal_set hangups(io, SIGHUP);
  TMainForm form(io, std::move(options));
  // The console opens first, so the operator can answer a first-start dialog in it.
  const bool console = form.OpenConsole();
  if (console)
    LogLine(TLogLevel::Info, form.ConsoleStartLine());
  // Does nothing unless started by a service manager that listens (NOTIFY_SOCKET).
  TServiceNotifier notifier(form.Loop(), [&] { return form.UserCount(); });
  notifier.OnError = [&](const std::string& text) { form.ReportError(text); };
  form.OnLogInfo = [](const std::string& text) { LogLine(TLogLevel::Info, text); };
  form.OnListening = [&] {
    SayWhereWeListen(form);
    notifier.Ready();
  };
  int status = kExitStopped;
  boost::asio::steady_timer grace(io);
  // A server that cannot serve ends, rather than look started to whoever watches it.
  form.OnStartFailed = [&](TStartFailure failure, const std::string& why) {
    status = failure == TStartFailure::kSettings ? kExitSettingsError : kExitListenerUnavailable;
    LogLine(TLogLevel::Error, "lobbyd: cannot serve; exiting with status " + std::to_string(status));
    notifier.Failed(TTextCodec().ToUtf8(why));
    form.AbandonStart();
    if (form.ConsolePageCount() == 0)
      return io.stop();
    grace.expires_after(kConsoleGrace);
    grace.async_wait([&](boost::system::error_code) { io.stop(); });
  };
  form.FormCreate();
  if (form.SettingForm() && !console) {
    // Nobody could close the dialog: go on as if it had been cancelled.
    LogLine(TLogLevel::Warning, "lobbyd: no settings file and no console; starting with the start-up values");
    form.Loop().RunEvent([&] { form.CloseSettingForm(); });
  } else if (form.SettingForm()) {
    LogLine(TLogLevel::Info, "lobbyd: no settings file yet; waiting for the settings dialog to be closed in the console");
    // Not ready and no pings: it does not serve yet.
    notifier.Waiting("waiting for the first-start settings dialog in the console at " + form.ConsoleAddress());
  }
  int failures = 0;
  AwaitStop(signals, form, notifier, io, failures);
  AwaitReload(hangups, form);
  io.run();
  return failures > 1 ? kExitTranscriptLost : status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!arguments.empty() && arguments[0] == "operator")
    return RunOperatorCommand(std::span(arguments).subspan(1), std::cin, std::cout, std::cerr);
  const TCommandLine commandLine = ParseCommandLine(arguments);
  switch (commandLine.FAction) {
  case TCommandLine::TAction::Version:
    std::cout << "lobbyd " << LOBBYD_VERSION << std::endl;
    return kExitStopped;
  case TCommandLine::TAction::Help:
    std::cout << UsageText() << std::flush;
    return kExitStopped;
  case TCommandLine::TAction::UsageError:
    LogLine(TLogLevel::Error, "lobbyd: " + commandLine.FError + " (" + UsageLine() + ")");
    return kExitUsage;
  case TCommandLine::TAction::Check:
    // No lock and no application object: nothing of a running server's is touched.
    return RunCheck(commandLine.FSettingsPath.empty() ? TSettingsStore::BesideExecutable() : commandLine.FSettingsPath, std::cout);
  case TCommandLine::TAction::Run:
    break;
  }
  return RunServer(commandLine);
}
