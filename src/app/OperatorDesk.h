#pragma once
#include "console/OperatorApi.h"

#include <cstdint>
#include <memory>
#include <string>

class TMainForm;
class TTimer;
struct TBanNote;

/// The server's side of the operator API: reads the registry, the relay and the day's
/// access lines, speaks as the operator in the lobby, and edits the deny list file and
/// the ban notes beside it. Owned by the application object.
class TOperatorDesk : public TOperatorApi {
public:
  explicit TOperatorDesk(TMainForm& form);
  ~TOperatorDesk() override;

  /// Takes expired bans out of the deny list file; with reload, puts the list in force
  /// again when one went. Start-up calls it before the list is first loaded, a timer
  /// every ban check interval after.
  void ExpireBans(bool reload);

  TServerFacts ServerFacts() const override;
  std::vector<TUserFacts> UserFacts() const override;
  bool Kick(std::string_view name, const std::optional<std::string>& message) override;
  void Announce(std::string_view text) override;
  std::vector<TBanFacts> Bans() const override;
  void Ban(const std::string& entry, std::optional<std::int64_t> minutes, std::optional<std::string> reason, TApiDone done) override;
  void Unban(const std::string& entry, TApiDone done) override;
  std::vector<TAccessFacts> AccessLines() const override;

private:
  /// The operator's chat message, framed as a user's chat is.
  std::string ChatMessage(std::string_view text) const;
  std::vector<TBanNote> ReadNotes() const;
  void WriteNotes(const std::vector<TBanNote>& notes) const;

  TMainForm& FForm;
  std::int64_t FStarted;
  std::unique_ptr<TTimer> FExpiryTimer;
  /// Deny list reloads that answer after the desk is gone find this expired.
  std::shared_ptr<int> FLife = std::make_shared<int>(0);
};
