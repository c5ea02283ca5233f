/*
 * Turns collected metric families into Prometheus text by appending to one string. WriteExposition
 * writes a family's HELP and TYPE lines, then hands its series to AppendSample, which lets
 * AppendLabels write the part in braces. Doubles are spelled by FormatSampleValue, while bucket
 * and observation counts are integers and go through std::to_string. Nothing is checked here: the
 * code relies on a series having a value for every label name and a histogram series a count for
 * every bound.
 */
#include "metrics/Exposition.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// Names and values are read with one index, so values must be at least as long as names.
// extraValue goes out unescaped, which suits the bounds and "+Inf" passed as le.
void AppendLabels(std::string& out, const std::vector<std::string>& names, const std::vector<std::string>& values,
                  std::string_view extraName = {}, std::string_view extraValue = {}) {
  if (names.empty() && extraName.empty())
    return;
  out += '{';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      out += ',';
    out += names[i];
    out += "=\"";
    out += EscapeLabelValue(values[i]);
    out += '"';
  }
  if (!extraName.empty()) {
    // The comma is needed only after a label of the family's own: {outcome="ok",le="0.5"}, but
    // {le="0.5"}.
    if (!names.empty())
      out += ',';
    out += extraName;
    out += "=\"";
    out += extraValue;
    out += '"';
  }
  out += '}';
}

void AppendSample(std::string& out, std::string_view name, std::string_view suffix, const TMetricFamily& family,
                  const TMetricSeries& series, const std::string& value, std::string_view le = {}) {
  out += name;
  out += suffix;
  // An empty le stands for "no le label": its name is emptied too, and AppendLabels then skips the
  // pair.
  AppendLabels(out, family.FLabelNames, series.FLabelValues, le.empty() ? std::string_view() : "le", le);
  out += ' ';
  out += value;
  out += '\n';
}

std::string_view TypeName(TMetricType type) {
  switch (type) {
    case TMetricType::Counter:
      return "counter";
    case TMetricType::Gauge:
      return "gauge";
    case TMetricType::Histogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

std::string FormatSampleValue(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "+Inf" : "-Inf";
  // The shortest digits that read back the same, laid out as Prometheus's own clients
  // do: plain unless the exponent is below -4 or above 20 ("0.0005", not "5e-04", so a
  // bucket's le reads as it was written).
  char text[400];
  auto scientific = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  std::string_view written(text, static_cast<std::size_t>(scientific.ptr - text));
  // The text after the 'e' carries a sign and perhaps a leading zero, both of which atoi reads:
  // 0.0005 is "5e-04", gives -4 and is laid out plain, while 0.00001 is "1e-05", gives -5 and
  // stays as it is.
  int exponent = std::atoi(std::string(written.substr(written.find('e') + 1)).c_str());
  if (exponent < -4 || exponent > 20)
    return std::string(written);
  auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, fixed.ptr);
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // The backslash is escaped too, or a value holding a backslash and an 'n' would read back as a
    // line feed.
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string EscapeHelp(std::string_view help) {
  std::string out;
  out.reserve(help.size());
  for (char c : help) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string WriteExposition(const std::vector<TMetricFamily>& families) {
  std::string out;
  for (const TMetricFamily& family : families) {
    out += "# HELP ";
    out += family.FName;
    out += ' ';
    out += EscapeHelp(family.FHelp);
    out += "\n# TYPE ";
    out += family.FName;
    out += ' ';
    out += TypeName(family.FType);
    out += '\n';
    for (const TMetricSeries& series : family.FSeries) {
      if (family.FType != TMetricType::Histogram) {
        AppendSample(out, family.FName, "", family, series, FormatSampleValue(series.FValue));
        continue;
      }
      // The counts are cumulative already and are written as they stand. With bounds 0.1 and 1 and
      // the observations 0.05, 0.5 and 3, the bucket lines say 1 and 2, and the +Inf line below
      // says 3, the same as _count.
      for (std::size_t i = 0; i < family.FBounds.size(); ++i)
        AppendSample(out, family.FName, "_bucket", family, series, std::to_string(series.FBucketCounts[i]),
                     FormatSampleValue(family.FBounds[i]));
      AppendSample(out, family.FName, "_bucket", family, series, std::to_string(series.FCount), "+Inf");
      AppendSample(out, family.FName, "_sum", family, series, FormatSampleValue(series.FSum));
      AppendSample(out, family.FName, "_count", family, series, std::to_string(series.FCount));
    }
  }
  return out;
}
