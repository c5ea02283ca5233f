#pragma once
#include <cstddef>
#include <string>
#include <vector>

/// What the console's pages have not yet been told, gathered between two flushes so that
/// a burst of lobby traffic becomes one update. Holds a bounded amount whatever the
/// traffic: chat lines past their bound give way to one resend of the whole history,
/// errors past theirs are only counted.
class TConsoleUpdates {
public:
  /// Pending chat text beyond this many bytes is replaced by a resend of the history,
  /// which holds no more than this itself.
  static constexpr std::size_t kMaxChatBytes = 256 * 1024;
  /// Pending errors beyond this many are counted instead of kept.
  static constexpr std::size_t kMaxErrors = 32;

  /// One flush's worth.
  struct TBatch {
    bool FUsers = false;
    bool FStats = false;
    /// The pages must take the whole chat history again (FChat is then empty).
    bool FChatReset = false;
    std::vector<std::string> FChat;
    std::vector<std::string> FErrors;
    std::size_t FErrorsDropped = 0;
  };

  void UsersChanged() { FBatch.FUsers = true; }
  void StatsChanged() { FBatch.FStats = true; }
  void ChatLine(const std::string& line);
  void Error(const std::string& text);

  bool Pending() const;
  /// Hands over what is pending and starts empty.
  TBatch Take();

private:
  TBatch FBatch;
  std::size_t FChatBytes = 0;
};
