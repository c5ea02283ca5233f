#pragma once
#include "base/Notice.h"
#include "console/AccountDesk.h"
#include "console/ApiRouter.h"
#include "console/ConsoleAuth.h"
#include "console/ConsoleStats.h"
#include "console/ConsoleUpdates.h"
#include "console/LoginThrottle.h"
#include "console/Operator.h"
#include "console/TextCodec.h"

#include <boost/json/array.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TConsoleServer;
class TConsoleSocket;
class TEventLoop;
class TOperator;
class TTimer;

struct TConsoleOptions {
  /// The open pages are brought up to date at most once in this time.
  std::chrono::milliseconds FFlushInterval{250};
  /// The chart takes one sample in this time.
  std::chrono::milliseconds FSampleInterval{60000};
  /// Wrong tokens go to the audit trail summed over this time, one line for all.
  std::chrono::milliseconds FWrongTokenReport{60000};
  /// The answer to a wrong password past its burst (per address or per account) waits
  /// this long.
  std::chrono::milliseconds FWrongLoginDelay{1000};
};

/// The operator's console: a web page that the server serves itself. It is the view at
/// the end of the server's notices, and brings the open pages up to date with them (a
/// few times a second at most, whatever the traffic); it turns the operator's commands
/// into the server's.
class TConsole : public TNoticeSink {
public:
  TConsole(TEventLoop& loop, TOperator& server, TConsoleOptions options);
  ~TConsole() override;
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  /// Takes or makes the token in tokenPath, loads the operator accounts from the file
  /// beside it ("operators.txt") and listens on 127.0.0.1:port. Throws
  /// std::runtime_error when the token or the port cannot be had.
  void Open(std::uint16_t port, const std::filesystem::path& tokenPath);
  /// Reads the accounts file again (SIGHUP); it is also followed on its own.
  void ReloadAccounts() { FAccounts.Reload(); }
  const std::string& AccountsPath() const { return FAccounts.Path(); }
  /// The accounts in force.
  const std::vector<TOperatorAccount>& Accounts() const { return FAuth.Accounts(); }
  std::uint16_t Port() const;
  /// "http://127.0.0.1:port/".
  std::string Address() const;
  const std::filesystem::path& TokenPath() const { return FAuth.TokenPath(); }
  /// Pages attached now.
  std::size_t PageCount() const;

  void Notice(const TNotice& notice) override;

  /// Brings the pages (but the one excepted) up to date with what changed since the
  /// last flush; the flush timer calls it.
  void Flush(const TConsoleSocket* except = nullptr);
  /// Closes the minute for the chart (the sample timer calls it).
  void Sample();

private:
  void OnAttach(TConsoleSocket& socket);
  void OnDetach();
  void OnMessage(TConsoleSocket& socket, std::string_view text);
  /// The dialog's commands from a page (ConsoleDialog.cpp).
  void OnDialogMessage(TConsoleSocket& socket, std::string_view type, const boost::json::object& message, const TActor& actor);
  /// The dialog as the page shows it: null when closed (ConsoleDialog.cpp).
  boost::json::value DialogState();
  void DialogOpened();
  void Broadcast(const boost::json::object& message, const TConsoleSocket* except = nullptr);
  /// The login with an account's name and password: answered once the password is checked.
  void PasswordLogin(const TConsoleRequest& request, std::function<void(TConsoleReply)> respond);
  /// The wrong tokens since the last report, as one audit line.
  void ReportWrongTokens();
  void Send(TConsoleSocket& socket, const boost::json::object& message);

  TOperator& FServer;
  TTextCodec FCodec;
  TConsoleAuth FAuth;
  TAccountDesk FAccounts;
  TLoginThrottle FLoginThrottle;
  std::chrono::milliseconds FWrongLoginDelay;
  /// Built once the listener's port is known.
  std::optional<TApiContext> FApiContext;
  TConsoleUpdates FUpdates;
  TConsoleStats FStats;
  std::unique_ptr<TConsoleServer> FHttp;
  std::unique_ptr<TTimer> FFlushTimer;
  std::unique_ptr<TTimer> FSampleTimer;
  std::unique_ptr<TTimer> FWrongTokenTimer;
  /// The user rows the open pages show now.
  boost::json::array FShownRows;
  bool FFlushing = false;
};
