/*
 * Turns the text of a "key=value" settings file into a TSettings and back, without touching the
 * disk itself. The text is cut into lines, which are views into the caller's buffer, so that
 * buffer must outlive them; each lookup then scans them from the top. Reading stops at the first
 * bad value by throwing TSettingsError, while checking runs the throwing readers one at a time and
 * collects their problems beside the warnings.
 */
#include "config/SettingsFile.h"

#include "config/IntegerConversion.h"
#include "config/Texts.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using TLines = std::vector<std::string_view>;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold: a Shift-JIS lead byte is never an ASCII letter, so a key
// holding a double-byte character can never match one of our ASCII keys by accident.
bool SameKey(std::string_view left, std::string_view right) {
  // Equal lengths also keep right[i] in range below.
  if (left.size() != right.size())
    return false;
  for (std::size_t i = 0; i < left.size(); ++i)
    if (AsciiLower(left[i]) != AsciiLower(right[i]))
      return false;
  return true;
}

// The spelling matters, because ReadSettingsText compares these values with case:
// "AutoServer=true" leaves the flag off, and "DNSFlag=false" leaves it on.
const char* BoolText(bool value) { return value ? "True" : "False"; }

void AddLine(std::string& text, std::string_view key, std::string_view value) {
  // A skipped line reads back as an empty value, except for ServerCGI, whose absence brings
  // kDefaultServerCGI.
  if (value.empty())
    return;
  text.append(key).append("=").append(value).append("\r\n");
}

// Adds the quotes for the English messages. The Japanese patterns carry their own around "%s", so
// those are given QuotedText alone.
std::string Quoted(std::string_view value) { return "'" + QuotedText(value) + "'"; }

/// A value of the integer conversion, its error naming the key and the line.
std::int32_t ReadInteger(const TLines& lines, std::string_view key) {
  // Keeps the whole line, not just its value: a missing key and an empty one both hand StrToInt an
  // empty view, and only the line tells them apart in the message.
  const std::optional<TSettingLine> line = FindSettingLine(lines, key);
  const std::string_view value = line ? line->FValue : std::string_view();
  try {
    return StrToInt(value);
  } catch (const TConvertError& error) {
    throw TSettingsError(KeyProblem(line ? line->FLine : 0, key, line ? Quoted(value) + " is not a whole number" : "missing; a whole number is required",
                                    error.what()));
  }
}

/// The chat limit: kept when its value is empty or missing.
void ReadCharLimit(const TLines& lines, TSettings& settings) {
  if (!FindSettingValue(lines, "CharLimit").empty())
    settings.FCharLimit = ReadInteger(lines, "CharLimit");
}

/// Missing: the default; empty: off.
void ReadMetricsAddress(const TLines& lines, TSettings& settings, const TAddressCheck& check) {
  // FindSettingValue would not do here, since it gives an empty view for a missing key as well as
  // for an empty address.
  const std::optional<TSettingLine> line = FindSettingLine(lines, kMetricsAddressKey);
  const std::string_view address = line ? line->FValue : kDefaultMetricsAddress;
  // The default is not checked, so the handler below can rely on having a line. An address given
  // as empty does reach check, which must accept it if "off" is to be possible.
  if (check && line) {
    try {
      check(address);
    } catch (const std::invalid_argument& error) {
      throw TSettingsError(KeyProblem(line->FLine, kMetricsAddressKey, error.what(), FormatText(kNotAListenAddress, QuotedText(address))));
    }
  }
  // Set only after the check, so a refused address leaves the field as it was.
  settings.FMetricsAddress = address;
}

/// The operator's name stands bare before a comma in the lobby's messages: nothing in
/// it may end a field or a quoted text.
void ReadOperatorName(const TLines& lines, TSettings& settings) {
  const std::optional<TSettingLine> line = FindSettingLine(lines, kOperatorNameKey);
  const std::string_view name = line ? line->FValue : std::string_view();
  // Missing and empty both end here, so past this point there is a line and line->FLine may be
  // used.
  if (name.empty()) {
    settings.FOperatorName = kDefaultOperatorName;
    return;
  }
  bool safe = name.size() <= kMaxOperatorNameBytes && name != "Admin";
  // The cast matters where char is signed: Shift-JIS bytes from 0x80 up would be negative and fail
  // the test. Blanks and control characters, 0x20 and below, are refused. A trail byte starts at
  // 0x40, so none is mistaken for a comma (0x2C) or a double quote (0x22).
  for (char c : name)
    safe &= static_cast<unsigned char>(c) > 0x20 && c != ',' && c != '"';
  if (!safe) {
    const std::string most = std::to_string(kMaxOperatorNameBytes);
    throw TSettingsError(KeyProblem(line->FLine, kOperatorNameKey,
                                    Quoted(name) + " cannot be used: 1 to " + most + " bytes without blanks, commas or double quotes, and not Admin",
                                    FormatText(kBadOperatorName, {QuotedText(name), most})));
  }
  settings.FOperatorName = name;
}

}  // namespace

// SettingsWarnings takes this list as the known keys, so a new key that is read but not added here
// would be reported as ignored.
std::vector<std::string_view> AllSettingKeys() {
  std::vector<std::string_view> keys(std::begin(kSettingKeys), std::end(kSettingKeys));
  for (const TLimitKey& key : kLimitKeys)
    keys.push_back(key.FKey);
  keys.push_back(kMetricsAddressKey);
  keys.push_back(kOperatorNameKey);
  return keys;
}

void SetStartupValues(TSettings& settings) {
  settings.FDNSFlag = true;
  // Stays in force when the file gives no CharLimit, because ReadCharLimit then leaves the field
  // alone.
  settings.FCharLimit = 160;
  settings.FAutoServer = false;
  settings.FServerName.clear();
  settings.FServerAdminName.clear();
  settings.FServerComment.clear();
  settings.FServerAutoIP = false;
}

std::vector<std::string_view> SplitSettingsLines(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    text = text.substr(0, nul);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Blank lines are kept as empty views, so an index plus one is the line number in the file. A
  // line ending at the very end of the text adds no further line.
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n')
      ++start;
  }
  return lines;
}

std::optional<TSettingLine> FindSettingLine(const std::vector<std::string_view>& lines, std::string_view key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Only the first "=" divides, so "ServerComment=a=b" has the value "a=b". Nothing is trimmed:
    // "CharLimit =5" has a key ending in a blank and does not match.
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && SameKey(line.substr(0, equals), key))
      return TSettingLine{line.substr(equals + 1), i + 1};
  }
  return std::nullopt;
}

std::string_view FindSettingValue(const std::vector<std::string_view>& lines, std::string_view key) {
  const std::optional<TSettingLine> line = FindSettingLine(lines, key);
  return line ? line->FValue : std::string_view();
}

void ReadSettingsText(std::string_view text, TSettings& settings, const TAddressCheck& checkAddress) {
  const auto lines = SplitSettingsLines(text);
  auto value = [&](std::string_view key) { return FindSettingValue(lines, key); };

  // Read first and without a fallback, so a bad version throws before any field has changed.
  settings.FSoftVersion = ReadInteger(lines, "SoftVersion");
  // On unless the value is exactly "False", so a missing key means on. AutoServer and ServerAutoIP
  // go the other way and need exactly "True".
  settings.FDNSFlag = value("DNSFlag") != "False";
  ReadCharLimit(lines, settings);
  settings.FAutoServer = value("AutoServer") == "True";
  auto cgi = value("ServerCGI");
  settings.FServerCGI = cgi.empty() ? kDefaultServerCGI : cgi;
  settings.FServerName = value("ServerName");
  settings.FServerAdminName = value("ServerAdminName");
  settings.FServerAdminMail = value("ServerAdminMail");
  settings.FServerAdminHP = value("ServerAdminHP");
  settings.FServerAutoIP = value("ServerAutoIP") == "True";
  settings.FServerComment = value("ServerComment");
  ReadLimits(lines, settings.FLimits);
  // A failure from here on comes after the limits have been read, so a caller that needs all or
  // nothing should read into a copy.
  ReadMetricsAddress(lines, settings, checkAddress);
  ReadOperatorName(lines, settings);
}

std::vector<TSettingsProblem> CheckSettingsText(std::string_view text, const TAddressCheck& checkAddress) {
  const auto lines = SplitSettingsLines(text);
  std::vector<TSettingsProblem> problems = SettingsWarnings(lines);
  // Each value on its own, so one bad value hides none after it.
  TSettings settings;
  // Catches TSettingsError alone; any other exception ends the whole check.
  auto check = [&](auto read) {
    try {
      read();
    } catch (const TSettingsError& error) {
      problems.push_back(error.Problem());
    }
  };
  // The number is dropped: only whether the conversion throws matters here.
  check([&] { ReadInteger(lines, "SoftVersion"); });
  check([&] { ReadCharLimit(lines, settings); });
  // Limits are read one by one, so two bad ones give two problems.
  for (const TLimitKey& key : kLimitKeys)
    check([&] { ReadLimit(lines, key, settings.FLimits); });
  check([&] { ReadMetricsAddress(lines, settings, checkAddress); });
  check([&] { ReadOperatorName(lines, settings); });
  // A problem without a line carries 0 and so comes first; those with equal numbers keep the order
  // in which they were found.
  std::stable_sort(problems.begin(), problems.end(), [](const TSettingsProblem& a, const TSettingsProblem& b) { return a.FLine < b.FLine; });
  return problems;
}

std::vector<TSettingsProblem> SettingsWarnings(const std::vector<std::string_view>& lines) {
  const std::vector<std::string_view> known = AllSettingKeys();
  // Each known key's first line, by the key as the code spells it.
  std::map<std::string_view, std::size_t> firstLines;
  std::vector<TSettingsProblem> warnings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t equals = lines[i].find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string_view key = lines[i].substr(0, equals);
    const std::string_view value = lines[i].substr(equals + 1);
    // Finds the key as AllSettingKeys spells it, and that spelling indexes the map. "charlimit=1"
    // and "CharLimit=2" therefore count as the same key.
    const auto name = std::find_if(known.begin(), known.end(), [&](std::string_view name) { return SameKey(name, key); });
    if (name == known.end()) {
      // "#" and ";" begin a comment, which is no key either.
      if (!key.starts_with('#') && !key.starts_with(';'))
        warnings.push_back(KeyProblem(i + 1, QuotedText(key), "no such key; the line is ignored", std::string(kUnknownSettingKey), false));
      continue;
    }
    const auto [first, isFirst] = firstLines.emplace(*name, i + 1);
    if (isFirst)
      continue;
    // The first line of a key wins; a later one would be passed over without a word.
    const std::string_view firstText = lines[first->second - 1];
    // The "=" is certain to be found, since a line without one never gets into the map.
    const std::string_view inForceValue = firstText.substr(firstText.find('=') + 1);
    const std::string firstLine = std::to_string(first->second), inForce = QuotedText(inForceValue), ignored = QuotedText(value);
    warnings.push_back(KeyProblem(i + 1, *name,
                                  "given again: line " + firstLine + " comes first and wins, so its value '" + inForce +
                                      "' is in force and this line's '" + ignored + "' is not",
                                  FormatText(kSettingGivenAgain, {firstLine, inForce, ignored}), false));
  }
  return warnings;
}

// Writes only what TSettings holds: comments, unknown keys and repeated lines of a file read
// earlier do not survive a save.
std::string BuildSettingsText(const TSettings& settings) {
  std::string text;
  AddLine(text, "SoftVersion", std::to_string(settings.FSoftVersion));
  AddLine(text, "DNSFlag", BoolText(settings.FDNSFlag));
  AddLine(text, "CharLimit", std::to_string(settings.FCharLimit));
  AddLine(text, "AutoServer", BoolText(settings.FAutoServer));
  AddLine(text, "ServerCGI", settings.FServerCGI);
  AddLine(text, "ServerName", settings.FServerName);
  AddLine(text, "ServerAdminName", settings.FServerAdminName);
  AddLine(text, "ServerAdminMail", settings.FServerAdminMail);
  AddLine(text, "ServerAdminHP", settings.FServerAdminHP);
  AddLine(text, "ServerAutoIP", BoolText(settings.FServerAutoIP));
  AddLine(text, "ServerComment", settings.FServerComment);
  // The server's own keys follow, so a save in the dialog keeps what the operator set.
  text += BuildLimitsText(settings.FLimits);
  // Written even when empty: an empty address turns the listener off, a missing one does not.
  if (settings.FMetricsAddress != kDefaultMetricsAddress)
    text.append(kMetricsAddressKey).append("=").append(settings.FMetricsAddress).append("\r\n");
  // Left out when it is the default, which ReadOperatorName supplies again for a missing key.
  if (settings.FOperatorName != kDefaultOperatorName)
    text.append(kOperatorNameKey).append("=").append(settings.FOperatorName).append("\r\n");
  return text;
}
