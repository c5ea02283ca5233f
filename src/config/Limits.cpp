#include "config/Limits.h"

#include "config/SettingsFile.h"

#include <charconv>
#include <stdexcept>
#include <string>

void ReadLimits(const std::vector<std::string_view>& lines, TLimits& limits) {
  TLimits read = limits;
  for (const TLimitKey& key : kLimitKeys) {
    const std::string_view text = FindSettingValue(lines, key.FKey);
    if (text.empty())
      continue;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < key.FMin || value > key.FMax)
      throw std::runtime_error("Settings key " + std::string(key.FKey) + ": '" + std::string(text) +
                               "' is not a whole number from " + std::to_string(key.FMin) + " to " +
                               std::to_string(key.FMax));
    read.*key.FField = value;
  }
  limits = read;
}

std::string BuildLimitsText(const TLimits& limits) {
  const TLimits defaults;
  std::string text;
  for (const TLimitKey& key : kLimitKeys)
    if (limits.*key.FField != defaults.*key.FField)
      text.append(key.FKey).append("=").append(std::to_string(limits.*key.FField)).append("\r\n");
  return text;
}
