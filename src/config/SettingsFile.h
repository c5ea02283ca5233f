#pragma once
#include "config/Settings.h"
#include "config/SettingsProblem.h"

#include <cstddef>
#include <functional>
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
/// The eleven settings' keys, in the order they are read and written.
inline constexpr std::string_view kSettingKeys[] = {"SoftVersion", "DNSFlag",         "CharLimit",       "AutoServer",
                                                    "ServerCGI",   "ServerName",      "ServerAdminName", "ServerAdminMail",
                                                    "ServerAdminHP", "ServerAutoIP", "ServerComment"};

/// Every key the settings file may hold: the eleven, the limits, the metrics address and
/// the operator's name.
std::vector<std::string_view> AllSettingKeys();

/// Checks the metrics address, which only the network layer can read: throws
/// std::invalid_argument saying why it is none. Empty: not checked.
using TAddressCheck = std::function<void(std::string_view address)>;

/// The values start-up gives before the file is read. Only the fields that start-up
/// sets change; the others keep whatever they hold (zero or empty on a fresh object).
void SetStartupValues(TSettings& settings);

/// The text's lines: each ends at CR LF, a lone CR or a lone LF; the text ends at its
/// first NUL. A final line without an ending counts; the views point into the text.
std::vector<std::string_view> SplitSettingsLines(std::string_view text);

/// A key's line: its value and its number, counted from 1.
struct TSettingLine {
  std::string_view FValue;
  std::size_t FLine = 0;
};

/// The first line whose key (everything before its first "=") equals the wanted key,
/// ASCII letters compared without case; nothing when no line has the key, so a key given
/// with an empty value can mean something else than a missing one.
std::optional<TSettingLine> FindSettingLine(const std::vector<std::string_view>& lines, std::string_view key);

/// The value of that line; empty when no line has the key.
std::string_view FindSettingValue(const std::vector<std::string_view>& lines, std::string_view key);

/// Fills the settings from the file's text in their fixed order, then the limits, the
/// metrics address (missing: the default; empty: off; checked by checkAddress when given)
/// and the operator's name. A bad value throws TSettingsError naming its key and line: a
/// bad version or chat limit leaves the fields before it set and the later ones
/// untouched; a bad limit leaves all limits untouched.
void ReadSettingsText(std::string_view text, TSettings& settings, const TAddressCheck& checkAddress = {});

/// Every problem a start would meet in the text, not only the first: each value it
/// cannot take (an error), and the lines it passes over (a warning): a key given again,
/// whose first line wins, and a key it does not know. In the order of their lines.
std::vector<TSettingsProblem> CheckSettingsText(std::string_view text, const TAddressCheck& checkAddress = {});

/// The warnings alone, for a start or a reload that goes on.
std::vector<TSettingsProblem> SettingsWarnings(const std::vector<std::string_view>& lines);

/// The whole file: one "key=value" line per setting in the fixed order, each ending in
/// CR LF; a setting whose text is empty gets no line. Then the limits that differ from
/// their defaults, and the metrics address when it differs from its default (an empty
/// one included).
std::string BuildSettingsText(const TSettings& settings);
