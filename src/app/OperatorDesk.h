#pragma once
#include "app/AuditLog.h"
#include "app/ServerParts.h"
#include "console/Operator.h"
#include "console/OperatorApi.h"

#include <cstdint>
#include <memory>
#include <string>

class TMainForm;
class TNoticeSink;
class TTimer;
struct TBanEdit;

/// The server's side of the operator: what the console shows and the commands it sends
/// (TOperator), and the operator API. It reads the registry, the relay and the day's
/// access lines, speaks as the operator through the lobby's verbs, drives the settings dialog through
/// the application object's handlers, and edits the deny list file and the ban notes
/// beside it. What it has to tell the operator goes by the server's notices. Owned by
/// the application object.
class TOperatorDesk : public TOperator, public TOperatorApi {
public:
  TOperatorDesk(TMainForm& form, const TServerParts& parts, TNoticeSink& notices);
  ~TOperatorDesk() override;

  /// Takes expired bans out of the deny list file: at start-up (reload false) at once,
  /// before the list is first loaded; then on a timer every ban check interval, off the
  /// loop, putting the list in force again when one went.
  void ExpireBans(bool reload);

  // ---- the console (OperatorDesk.cpp, OperatorDialog.cpp) ----
  std::vector<TUserRow> UserRows() const override;
  std::vector<std::string> StatusWords() const override;
  const std::deque<std::string>& ChatLines() const override;
  TLocalTime Now() const override;
  /// "強制切断": asks the user of that login number to leave, and disconnects it if it has
  /// not left after a short while.
  void Disconnect(std::uint64_t id, const TActor& actor) override;
  /// "アクセス制限更新": reloads the deny list and always tells the operator so.
  void ReloadDenyList(const TActor& actor) override;
  void OpenSettings() override;
  std::optional<TDialogState> Dialog() const override;
  void DialogAutoIP(bool checked) override;
  void DialogOK(const TDialogState& state, const TActor& actor) override;
  void DialogCancel() override;
  TOperatorApi* Api() override { return this; }
  void Audit(const TAuditEntry& entry) override { FAudit.Add(entry); }

  // ---- the operator API (OperatorDesk.cpp, OperatorBans.cpp) ----
  TServerFacts ServerFacts() const override;
  std::vector<TUserFacts> UserFacts() const override;
  bool Kick(std::uint64_t id, const std::optional<std::string>& message, const TActor& actor) override;
  void Announce(std::string_view text, const TActor& actor) override;
  void Bans(const TBansQuery& query, std::function<void(TBansPage)> done) override;
  void Ban(const TBanRequest& request, TBanDone done) override;
  void Unban(const std::string& entry, const TActor& actor, TApiDone done) override;
  std::vector<TAccessFacts> AccessLines() const override;
  const std::deque<std::string>& AuditLines() const override { return FAudit.Today(); }

private:
  /// What banning the entry would do now.
  TBanImpact BanImpact(std::string_view entry) const;
  /// Tells the operator why an expiry failed; reloads the list when one went.
  void ReportExpiry(const TBanEdit& edit, bool reload);

  TMainForm& FForm;
  TServerParts FParts;
  TNoticeSink& FNotices;
  std::int64_t FStarted;
  TAuditLog FAudit;
  std::unique_ptr<TTimer> FExpiryTimer;
  /// An expiry check is under way off the loop.
  bool FExpiring = false;
  /// Deny list reloads that answer after the desk is gone find this expired.
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
