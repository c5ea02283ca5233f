#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

/// Who may use the operator console: the holder of the token, which lives in a file that
/// only the server's user can read, and the browsers that showed it (their sessions).
/// The token is never written anywhere but that file.
class TConsoleAuth {
public:
  /// More sessions than this and the oldest one ends.
  static constexpr std::size_t kMaxSessions = 16;
  /// Bytes of randomness in the token and in each session id.
  static constexpr std::size_t kSecretBytes = 32;

  /// Takes the token from the file, or writes a new one there (mode 0600) when the file
  /// is missing, malformed, not ours or readable by anyone else. Throws
  /// std::runtime_error when a new token cannot be written.
  void LoadOrCreateToken(const std::filesystem::path& path);
  /// Where the token is kept, absolute.
  const std::filesystem::path& TokenPath() const { return FTokenPath; }

  /// True when the candidate is the token; the time taken does not tell where they differ.
  bool CheckToken(std::string_view candidate) const;
  /// Wrong tokens in a burst beyond this many, then more than one a second: the answers
  /// to the next wrong ones are held back (Throttled). The right token is never refused:
  /// guessing a 256-bit token is hopeless at any rate, and a flood of wrong ones (any
  /// local process can send them) must not lock the operator out.
  static constexpr double kFailureBurst = 10;
  /// The answer to a wrong token while Throttled waits this long, so a guesser gets a
  /// handful of tries a second at most.
  static constexpr std::chrono::milliseconds kWrongTokenDelay{1000};
  /// The login's and the API's test of a token: as CheckToken; a wrong one counts against
  /// the rate above and among the wrong tokens to report.
  bool TryToken(std::string_view candidate, std::string_view address = {},
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  /// The wrong tokens since the last call, and the addresses they came from (at most a
  /// few, in the order first seen), for the audit trail's line a minute.
  struct TWrongTokens {
    std::uint64_t FCount = 0;
    std::vector<std::string> FAddresses;
  };
  TWrongTokens TakeWrongTokens();
  /// The addresses a summary names at most.
  static constexpr std::size_t kMaxWrongTokenAddresses = 8;
  bool Throttled(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
  /// Starts a session and returns its id.
  std::string NewSession();
  bool CheckSession(std::string_view id) const;

private:
  std::string FToken;
  std::filesystem::path FTokenPath;
  std::deque<std::string> FSessions;
  TWrongTokens FWrongTokens;
  double FFailureCredit = kFailureBurst;
  std::chrono::steady_clock::time_point FCreditTime{};
};

/// Random bytes from the system as lowercase hex. Throws std::runtime_error when the
/// system has none to give.
std::string RandomHex(std::size_t bytes);

/// Compares in time that depends on the lengths only.
bool SecretsEqual(std::string_view a, std::string_view b);
