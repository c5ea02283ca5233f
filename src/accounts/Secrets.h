#pragma once
#include <string>
#include <string_view>

// The operator accounts' secrets, through libsodium. Hashing a password is slow on
// purpose (argon2id, libsodium's interactive limits: 64 MiB and a fraction of a second):
// never on the event loop.

/// A password is 8 to 1024 bytes: short ones fall to guessing, and the bound keeps what a
/// caller can make the hash read small.
inline constexpr std::size_t kMinPasswordBytes = 8;
inline constexpr std::size_t kMaxPasswordBytes = 1024;

/// Why the password cannot be one, or empty when it can.
std::string PasswordProblem(std::string_view password);

/// The argon2id string of the password (random salt). Throws std::runtime_error when
/// libsodium cannot (out of memory).
std::string HashPassword(std::string_view password);
/// True when the password is the one hashed; false for any other and for a hash that is not
/// an argon2id string.
bool VerifyPassword(std::string_view password, const std::string& hash);
/// Takes as long as VerifyPassword of a real account, for a name that has none, so the
/// answer's time does not tell which names exist.
void VerifyNoPassword(std::string_view password);
/// True for a text that has the form of an argon2id string.
bool IsPasswordHash(std::string_view text);

/// A new API token: 32 random bytes as 64 lowercase hex digits.
std::string NewApiToken();
/// The hash kept of a token: BLAKE2b-256 as 64 lowercase hex digits. A fast hash is enough
/// for 256 random bits (nobody can search that space, however fast each try), and lets a
/// request's token be found in one lookup instead of an argon2id run per request.
std::string TokenHash(std::string_view token);
/// True for a text that has the form of TokenHash's.
bool IsTokenHash(std::string_view text);
