/*
 * Hashes and checks passwords, and makes and hashes API tokens, through libsodium. The functions
 * that hash, verify or draw random bytes call InitSodium first; the checks of form need no started
 * library. VerifyNoPassword takes the same path as VerifyPassword, against a hash made once.
 */
#include "accounts/Secrets.h"

#include <algorithm>
#include <sodium.h>
#include <stdexcept>

namespace {

// The result is kept, so after a failed start each later call throws as well.
void InitSodium() {
  // sodium_init is safe to call from several threads and more than once.
  static const bool ready = sodium_init() >= 0;
  if (!ready)
    throw std::runtime_error("libsodium could not start");
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex also writes a closing zero: 32 bytes need 65 characters, and the last is
  // dropped to leave 64.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

bool IsLowerHex(std::string_view text, std::size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

/// Verifies against a fixed hash made once, so a name without an account costs the same.
const std::string& DummyHash() {
  // Made by HashPassword, so verifying against it has the cost of the hashes made here.
  static const std::string hash = HashPassword("no account has this password");
  return hash;
}

}  // namespace

std::string PasswordProblem(std::string_view password) {
  if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes)
    return "a password is " + std::to_string(kMinPasswordBytes) + " to " + std::to_string(kMaxPasswordBytes) + " bytes";
  return {};
}

std::string HashPassword(std::string_view password) {
  InitSodium();
  char hash[crypto_pwhash_STRBYTES];
  // argon2id named, not left to the library's default of the day.
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("no memory to hash a password");
  return hash;
}

bool VerifyPassword(std::string_view password, const std::string& hash) {
  InitSodium();
  // The form is checked first, so a malformed hash is simply false and never reaches libsodium.
  return IsPasswordHash(hash) && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void VerifyNoPassword(std::string_view password) { (void)VerifyPassword(password, DummyHash()); }

bool IsPasswordHash(std::string_view text) {
  // The size bound leaves room for the closing zero. The length 5 is given so that the zero byte
  // counts as one of the characters looked for.
  return text.starts_with("$argon2id$") && text.size() < crypto_pwhash_STRBYTES &&
         text.find_first_of(std::string_view("\t \r\n\0", 5)) == std::string_view::npos;
}

std::string NewApiToken() {
  InitSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  std::string token = Hex(bytes, sizeof bytes);
  // Wipes the raw bytes from the stack; the hex copy belongs to the caller.
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

std::string TokenHash(std::string_view token) {
  InitSodium();
  unsigned char hash[32];
  // No key is used, so a token gives the same hash every time and can be found by comparing
  // hashes.
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  return Hex(hash, sizeof hash);
}

bool IsTokenHash(std::string_view text) { return IsLowerHex(text, 64); }
