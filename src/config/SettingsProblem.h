#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

/// Something wrong in the settings file: where it lies and what it is, in English for the
/// log and in Japanese (Shift-JIS) for the console.
struct TSettingsProblem {
  /// The settings file as the operator named it; empty for a text read apart from a file.
  std::string FFile;
  /// Counted from 1; 0 when the key has no line.
  std::size_t FLine = 0;
  std::string FKey;
  std::string FText;
  std::string FJapanese;
  /// An error stops a start (or a reload of the limits); a warning only tells.
  bool FError = true;

  /// "file:line: key: text"; severity ("error", "warning"), when given, goes after the
  /// place. The file, line and key are left out where there are none.
  std::string Located(std::string_view severity = {}) const;
  /// The same with the Japanese text.
  std::string LocatedJapanese() const;
};

/// A problem of the key on the line (0: none), not yet placed in a file.
TSettingsProblem KeyProblem(std::size_t line, std::string_view key, std::string text, std::string japanese, bool error = true);

/// A setting that a start or a reload cannot take; what() is its problem located, in English.
class TSettingsError : public std::runtime_error {
public:
  explicit TSettingsError(TSettingsProblem problem);
  const TSettingsProblem& Problem() const { return FProblem; }
  /// The same error, placed in the named file.
  TSettingsError InFile(std::string file) const;

private:
  TSettingsProblem FProblem;
};
