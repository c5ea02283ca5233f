#include "config/SettingsFile.h"

#include "config/IntegerConversion.h"

#include <stdexcept>
#include <string>

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold: a Shift-JIS lead byte is never an ASCII letter, so a key
// holding a double-byte character can never match one of our ASCII keys by accident.
bool SameKey(std::string_view left, std::string_view right) {
  if (left.size() != right.size())
    return false;
  for (std::size_t i = 0; i < left.size(); ++i)
    if (AsciiLower(left[i]) != AsciiLower(right[i]))
      return false;
  return true;
}

const char* BoolText(bool value) { return value ? "True" : "False"; }

void AddLine(std::string& text, std::string_view key, std::string_view value) {
  if (value.empty())
    return;
  text.append(key).append("=").append(value).append("\r\n");
}

/// The operator's name stands bare before a comma in the lobby's messages: nothing in
/// it may end a field or a quoted text.
std::string ReadOperatorName(const std::vector<std::string_view>& lines) {
  std::string_view name = FindSettingValue(lines, kOperatorNameKey);
  if (name.empty())
    return std::string(kDefaultOperatorName);
  bool safe = name.size() <= kMaxOperatorNameBytes && name != "Admin";
  for (char c : name)
    safe &= static_cast<unsigned char>(c) > 0x20 && c != ',' && c != '"';
  if (!safe)
    throw std::runtime_error("Settings key " + std::string(kOperatorNameKey) + ": 1 to " + std::to_string(kMaxOperatorNameBytes) +
                             " bytes without blanks, commas or double quotes, and not Admin");
  return std::string(name);
}

}  // namespace

void SetStartupValues(TSettings& settings) {
  settings.FDNSFlag = true;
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

std::optional<std::string_view> FindSettingEntry(const std::vector<std::string_view>& lines, std::string_view key) {
  for (std::string_view line : lines) {
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && SameKey(line.substr(0, equals), key))
      return line.substr(equals + 1);
  }
  return std::nullopt;
}

std::string_view FindSettingValue(const std::vector<std::string_view>& lines, std::string_view key) {
  return FindSettingEntry(lines, key).value_or(std::string_view());
}

void ReadSettingsText(std::string_view text, TSettings& settings) {
  const auto lines = SplitSettingsLines(text);
  auto value = [&](std::string_view key) { return FindSettingValue(lines, key); };

  settings.FSoftVersion = StrToInt(value("SoftVersion"));
  settings.FDNSFlag = value("DNSFlag") != "False";
  if (auto limit = value("CharLimit"); !limit.empty())
    settings.FCharLimit = StrToInt(limit);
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
  settings.FMetricsAddress = FindSettingEntry(lines, kMetricsAddressKey).value_or(kDefaultMetricsAddress);
  settings.FOperatorName = ReadOperatorName(lines);
}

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
  if (settings.FOperatorName != kDefaultOperatorName)
    text.append(kOperatorNameKey).append("=").append(settings.FOperatorName).append("\r\n");
  return text;
}
