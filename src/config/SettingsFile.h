#pragma once
#include "config/Settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The settings file's text, apart from any file: start-up values, reading and writing.

/// The directory script used when the settings file names none. A reserved name: it
/// reaches no real service until the operator enters a real address.
inline constexpr std::string_view kDefaultServerCGI = "http://directory.example.invalid/cgi-bin/auto_server.cgi";
/// The key of the metrics listener's address.
inline constexpr std::string_view kMetricsAddressKey = "MetricsAddress";
/// The key of the operator's name in the lobby.
inline constexpr std::string_view kOperatorNameKey = "OperatorName";

/// The values start-up gives before the file is read. Only the fields that start-up
/// sets change; the others keep whatever they hold (zero or empty on a fresh object).
void SetStartupValues(TSettings& settings);

/// The text's lines: each ends at CR LF, a lone CR or a lone LF; the text ends at its
/// first NUL. A final line without an ending counts; the views point into the text.
std::vector<std::string_view> SplitSettingsLines(std::string_view text);

/// The value of the first line whose key (everything before its first "=") equals the
/// wanted key, ASCII letters compared without case; nothing when no line has the key, so
/// a key given with an empty value can mean something else than a missing one.
std::optional<std::string_view> FindSettingEntry(const std::vector<std::string_view>& lines, std::string_view key);

/// The value of the first line whose key (everything before its first "=") equals the
/// wanted key, ASCII letters compared without case; empty when no line has the key.
std::string_view FindSettingValue(const std::vector<std::string_view>& lines, std::string_view key);

/// Fills the settings from the file's text in their fixed order, then the limits and the
/// metrics address (missing: the default; empty: off; not checked here). A
/// conversion error (TConvertError) leaves with the fields before it already set and the
/// later ones untouched; a bad limit leaves all limits untouched (std::runtime_error).
void ReadSettingsText(std::string_view text, TSettings& settings);

/// The whole file: one "key=value" line per setting in the fixed order, each ending in
/// CR LF; a setting whose text is empty gets no line. Then the limits that differ from
/// their defaults, and the metrics address when it differs from its default (an empty
/// one included).
std::string BuildSettingsText(const TSettings& settings);
