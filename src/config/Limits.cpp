/*
 * Moves the numeric limits between settings lines and the limits structure, driven in both
 * directions by the key table, whose member pointers say which field each key fills. Reading
 * checks a value against its key's range before storing it.
 */
#include "config/Limits.h"

#include "config/IntegerConversion.h"
#include "config/SettingsFile.h"
#include "config/Texts.h"

#include <charconv>
#include <string>

void ReadLimit(const std::vector<std::string_view>& lines, const TLimitKey& key, TLimits& limits) {
  const std::optional<TSettingLine> line = FindSettingLine(lines, key.FKey);
  if (!line || line->FValue.empty())
    return;
  const std::string_view text = line->FValue;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, so "20x" fails although from_chars reads 20 from
  // it.
  if (error != std::errc() || end != text.data() + text.size() || value < key.FMin || value > key.FMax) {
    const std::string quoted = QuotedText(text), min = std::to_string(key.FMin), max = std::to_string(key.FMax);
    throw TSettingsError(KeyProblem(line->FLine, key.FKey, "'" + quoted + "' is not a whole number from " + min + " to " + max,
                                    FormatText(kNotAnIntegerInRange, {quoted, min, max})));
  }
  limits.*key.FField = value;
}

void ReadLimits(const std::vector<std::string_view>& lines, TLimits& limits) {
  // Keys are read into a copy, so a throw partway leaves the caller's limits as they were. Keys
  // that are absent keep the caller's current values.
  TLimits read = limits;
  for (const TLimitKey& key : kLimitKeys)
    ReadLimit(lines, key, read);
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
