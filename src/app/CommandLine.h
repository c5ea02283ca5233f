#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

/// What the program's arguments ask for.
struct TCommandLine {
  /// Check: read the files a start would read, say what is wrong, and end.
  enum class TAction { Run, Check, Version, Help, UsageError };
  TAction FAction = TAction::Run;
  /// The settings file to read and write; empty for the one beside the executable.
  std::filesystem::path FSettingsPath;
  /// For UsageError: one line saying what is wrong, without the usage.
  std::string FError;
};

/// Reads the arguments after the program's name. "--settings FILE" (or "--settings=FILE")
/// names the settings file, "--check" asks for a check instead of a run; "--version" and
/// "--help" (or "-h") win over everything after them, but an error before them still counts.
TCommandLine ParseCommandLine(std::span<const std::string_view> arguments);

/// The short usage, several lines, each ending in a newline.
std::string UsageText();

/// Its first line, without the newline: "usage: lobbyd [...]".
std::string UsageLine();
