/*
 * Keeps the metric series by family and reads their values at each scrape. The Add methods all go
 * through Prepare, which checks the request and finds or creates the family; they then store a
 * fill function under the label values. That function reads an instrument held in one of the
 * deques or calls the subsystem's callback. Collect runs the fill functions to build plain
 * families, and Render passes those to WriteExposition. Nothing here locks, so adding, updating
 * and collecting must not overlap across threads.
 */
#include "metrics/MetricsRegistry.h"

#include "metrics/Exposition.h"

#include <cmath>
#include <stdexcept>

namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// Lower-case words joined by underscores, as Prometheus names are by convention.
bool IsMetricName(std::string_view name) {
  // The prefix alone is refused as well: at least one character must follow it.
  if (name.size() <= TMetricsRegistry::kPrefix.size() || name.substr(0, TMetricsRegistry::kPrefix.size()) != TMetricsRegistry::kPrefix)
    return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

/// Names that begin with two underscores belong to Prometheus itself.
bool IsLabelName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name.substr(0, 2) == "__")
    return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

/// The text format is UTF-8: a Shift-JIS byte string in a label would spoil the whole scrape.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 110 means two bytes, 1110 three, 11110 four. Zero
    // marks a byte that cannot start a character, such as a stray continuation byte.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size())
      return false;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9 that leaves 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
    std::uint32_t point = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past the last plane.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by length: C0 80 decodes to 0, below the 0x80 that two bytes must reach,
    // and is refused.
    if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
      return false;
    i += length;
  }
  return true;
}

[[noreturn]] void Refuse(std::string_view name, std::string_view why) {
  throw std::invalid_argument("Metric " + std::string(name) + ": " + std::string(why));
}

}  // namespace

// The checks come before any change to FFamilies, so a refused series leaves no empty family
// behind. The pointer returned stays good while families are added, because a std::map does not
// move its entries.
std::pair<TMetricsRegistry::TFamilyEntry*, std::vector<std::string>> TMetricsRegistry::Prepare(
    std::string_view name, std::string_view help, TMetricType type, const TMetricLabels& labels, const std::vector<double>& bounds) {
  if (!IsMetricName(name))
    Refuse(name, "the name must start with " + std::string(kPrefix) + " and hold only lower-case letters, digits and underscores");
  // Comparing the two truths catches both mistakes: a gauge ending in _total and a counter without
  // it.
  if ((type == TMetricType::Counter) != EndsWith(name, "_total"))
    Refuse(name, "only a counter's name ends in _total, and every counter's does");
  if (type == TMetricType::Histogram && (EndsWith(name, "_bucket") || EndsWith(name, "_sum") || EndsWith(name, "_count")))
    Refuse(name, "a histogram's name must not end in a suffix of its own series");
  if (help.empty() || !IsUtf8(help))
    Refuse(name, "the help text must be UTF-8 and not empty");
  // THistogram::Observe searches the bounds by halving, which needs them in order. The negated
  // test also refuses equal neighbours and NaN.
  for (std::size_t i = 1; i < bounds.size(); ++i)
    if (!(bounds[i - 1] < bounds[i]))
      Refuse(name, "the bucket bounds must rise");
  for (double bound : bounds)
    if (!std::isfinite(bound))
      Refuse(name, "the bucket bounds must be finite (+Inf is implied)");

  std::vector<std::string> names, values;
  for (const auto& [label, value] : labels) {
    // WriteExposition adds le to the bucket lines itself, so a label of that name would appear
    // twice there.
    if (!IsLabelName(label) || (type == TMetricType::Histogram && label == "le"))
      Refuse(name, "invalid label name " + label);
    for (const auto& seen : names)
      if (seen == label)
        Refuse(name, "label " + label + " given twice");
    if (!IsUtf8(value))
      Refuse(name, "the value of label " + label + " must be UTF-8");
    names.push_back(label);
    values.push_back(value);
  }

  auto found = FFamilies.find(name);
  if (found != FFamilies.end()) {
    const TFamilyEntry& family = found->second;
    // Label names are compared in order, since values are stored and written by position: the same
    // labels in another order are refused.
    if (family.FType != type || family.FHelp != help || family.FLabelNames != names || family.FBounds != bounds)
      Refuse(name, "a series must have its family's type, help, label names and buckets");
    // Without this check emplace would quietly keep the old series, and the caller would update an
    // instrument that no scrape reads.
    if (family.FSeries.count(values) > 0)
      Refuse(name, "this series is there already");
    return {&found->second, std::move(values)};
  }
  TFamilyEntry& family = FFamilies[std::string(name)];
  family.FHelp = help;
  family.FType = type;
  family.FLabelNames = std::move(names);
  family.FBounds = bounds;
  return {&family, std::move(values)};
}

TCounter& TMetricsRegistry::AddCounter(std::string_view name, std::string_view help, const TMetricLabels& labels) {
  auto [family, values] = Prepare(name, help, TMetricType::Counter, labels, {});
  TCounter& counter = FCounters.emplace_back();
  // The fill function holds a reference to the deque's element, not a copy, so a scrape sees the
  // counter's value at that moment.
  family->FSeries.emplace(std::move(values), [&counter](TMetricSeries& series) { series.FValue = counter.Value(); });
  return counter;
}

void TMetricsRegistry::AddCounter(std::string_view name, std::string_view help, const TMetricLabels& labels, TReadMetric read) {
  auto [family, values] = Prepare(name, help, TMetricType::Counter, labels, {});
  // The callback runs at every Collect, so whatever it captures by reference must live as long as
  // scrapes can happen.
  family->FSeries.emplace(std::move(values), [read = std::move(read)](TMetricSeries& series) { series.FValue = read(); });
}

TGauge& TMetricsRegistry::AddGauge(std::string_view name, std::string_view help, const TMetricLabels& labels) {
  auto [family, values] = Prepare(name, help, TMetricType::Gauge, labels, {});
  TGauge& gauge = FGauges.emplace_back();
  family->FSeries.emplace(std::move(values), [&gauge](TMetricSeries& series) { series.FValue = gauge.Value(); });
  return gauge;
}

void TMetricsRegistry::AddGauge(std::string_view name, std::string_view help, const TMetricLabels& labels, TReadMetric read) {
  auto [family, values] = Prepare(name, help, TMetricType::Gauge, labels, {});
  family->FSeries.emplace(std::move(values), [read = std::move(read)](TMetricSeries& series) { series.FValue = read(); });
}

THistogram& TMetricsRegistry::AddHistogram(std::string_view name, std::string_view help, std::vector<double> bounds,
                                           const TMetricLabels& labels) {
  // Prepare has to run before the bounds are moved away below: it copies them into a new family,
  // where they become the le values, while the histogram keeps its own for counting.
  auto [family, values] = Prepare(name, help, TMetricType::Histogram, labels, bounds);
  THistogram& histogram = FHistograms.emplace_back(std::move(bounds));
  family->FSeries.emplace(std::move(values), [&histogram](TMetricSeries& series) { histogram.Fill(series); });
  return histogram;
}

std::vector<TMetricFamily> TMetricsRegistry::Collect() const {
  std::vector<TMetricFamily> families;
  families.reserve(FFamilies.size());
  for (const auto& [name, entry] : FFamilies) {
    TMetricFamily& family = families.emplace_back();
    family.FName = name;
    family.FHelp = entry.FHelp;
    family.FType = entry.FType;
    family.FLabelNames = entry.FLabelNames;
    family.FBounds = entry.FBounds;
    family.FSeries.reserve(entry.FSeries.size());
    for (const auto& [values, fill] : entry.FSeries) {
      TMetricSeries& series = family.FSeries.emplace_back();
      series.FLabelValues = values;
      // Sets FValue, or for a histogram the buckets, sum and count. If a callback throws, the
      // families gathered so far are discarded with the exception.
      fill(series);
    }
  }
  return families;
}

std::string TMetricsRegistry::Render() const { return WriteExposition(Collect()); }
