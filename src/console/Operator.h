#pragma once
#include "accounts/Role.h"
#include "base/Clock.h"

class TOperatorApi;

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// One row of the console's user lists. Texts are Shift-JIS bytes.
struct TUserRow {
  /// The login's number, which names the user whatever its name.
  std::uint64_t FId = 0;
  std::string FName;
  int FStatus = 0;
  /// The user's wait word is "WaitNG".
  bool FWaitNG = false;
};

/// The settings dialog's controls as the console shows and edits them: the edit boxes'
/// texts (Shift-JIS bytes) and the check boxes, each by its control's name, in the
/// dialog's order.
struct TDialogState {
  std::vector<std::pair<std::string, std::string>> FTexts;
  std::vector<std::pair<std::string, bool>> FChecks;
  bool FServerNameEnabled = true;
};

/// Who asks for an operator action: for the audit trail, the name the credentials give
/// (the account's, or "console" for the console's token and its page's session) and the
/// HTTP peer's address; for what it may do, its role.
struct TActor {
  TActor(std::string who = {}, std::string address = {}, TRole role = TRole::kViewer)
      : FWho(std::move(who)), FAddress(std::move(address)), FRole(role) {}
  std::string FWho;
  std::string FAddress;
  TRole FRole;
};

/// One line of the audit trail. Texts are Shift-JIS bytes.
struct TAuditEntry {
  TActor FActor;
  /// "kick", "ban", "unban", "announce", "settings", "reload", "login", "login_failed".
  std::string FAction;
  std::string FTarget;
  std::string FReason;
  std::string FResult;
};

/// What the console needs of the server: what it shows, the operator's three commands
/// and the settings dialog. The server implements it; every call runs inside an event.
class TOperator {
public:
  virtual ~TOperator() = default;

  /// The users in registry order.
  virtual std::vector<TUserRow> UserRows() const = 0;
  /// The status words, by code.
  virtual std::vector<std::string> StatusWords() const = 0;
  /// The chat history, oldest line first.
  virtual const std::deque<std::string>& ChatLines() const = 0;
  virtual TLocalTime Now() const = 0;

  /// "強制切断": asks the user of that login number to leave, and makes it if it does not.
  /// Nothing when no user has the number (it left meanwhile).
  virtual void Disconnect(std::uint64_t id, const TActor& actor) = 0;
  /// "アクセス制限更新": reloads the deny list.
  virtual void ReloadDenyList(const TActor& actor) = 0;
  /// "設定": opens the settings dialog (nothing while it is open).
  virtual void OpenSettings() = 0;

  /// The open dialog's controls, or nothing while it is closed.
  virtual std::optional<TDialogState> Dialog() const = 0;
  /// The automatic-address box was clicked.
  virtual void DialogAutoIP(bool checked) = 0;
  /// "OK" with the controls as the operator left them.
  virtual void DialogOK(const TDialogState& state, const TActor& actor) = 0;
  /// "キャンセル" or the close box.
  virtual void DialogCancel() = 0;

  /// What the operator API works on; none answers every API request with 503.
  virtual TOperatorApi* Api() { return nullptr; }

  /// Records what the console itself saw (a login, wrong tokens) in the audit trail.
  virtual void Audit(const TAuditEntry& entry) = 0;
  /// Tells the operator of a fault the console found (the accounts file).
  virtual void ReportProblem(const std::string& text) = 0;
};
