#pragma once
#include "metrics/Instruments.h"
#include "metrics/MetricFamily.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// One series' labels: name and value, in the family's order.
using TMetricLabels = std::vector<std::pair<std::string, std::string>>;
/// Reads a value at scrape time from wherever the subsystem keeps it.
using TReadMetric = std::function<double()>;

/// The server's metrics: families of series, each series either held here (a counter,
/// gauge or histogram its owner updates) or read through a callback at every scrape, so
/// a subsystem that already counts needs no knowledge of the registry. A series joins its
/// family by name; every series of a family has the same help, type and label names.
/// Adding checks names against the Prometheus conventions and throws
/// std::invalid_argument on a mistake, so wiring errors show at start-up, not in a scrape.
/// Wiring a subsystem's count is one line:
///   registry.AddCounter("lobbyd_logins_total", "Logins by outcome.", {{"outcome", "ok"}},
///                       [&] { return lobby.Stats().FLoginsOk; });
class TMetricsRegistry {
public:
  /// Every name starts with this, so one selector finds all of the server's metrics.
  static constexpr std::string_view kPrefix = "lobbyd_";

  TMetricsRegistry() = default;
  TMetricsRegistry(const TMetricsRegistry&) = delete;
  TMetricsRegistry& operator=(const TMetricsRegistry&) = delete;

  /// A counter the registry holds; its name ends in _total.
  TCounter& AddCounter(std::string_view name, std::string_view help, const TMetricLabels& labels = {});
  /// A counter read at scrape; the callback must never return less than before.
  void AddCounter(std::string_view name, std::string_view help, const TMetricLabels& labels, TReadMetric read);
  /// A gauge the registry holds.
  TGauge& AddGauge(std::string_view name, std::string_view help, const TMetricLabels& labels = {});
  /// A gauge read at scrape.
  void AddGauge(std::string_view name, std::string_view help, const TMetricLabels& labels, TReadMetric read);
  /// A histogram with the given rising, finite bucket bounds (+Inf is implied).
  THistogram& AddHistogram(std::string_view name, std::string_view help, std::vector<double> bounds,
                           const TMetricLabels& labels = {});

  /// Every family sorted by name, each with its series sorted by label values, read now.
  /// A callback that throws ends the scrape with its exception.
  std::vector<TMetricFamily> Collect() const;
  /// Collect() in the text format.
  std::string Render() const;

private:
  using TFill = std::function<void(TMetricSeries&)>;
  struct TFamilyEntry {
    std::string FHelp;
    TMetricType FType = TMetricType::Gauge;
    std::vector<std::string> FLabelNames;
    std::vector<double> FBounds;
    std::map<std::vector<std::string>, TFill> FSeries;
  };

  /// Checks a new series and returns its family (created if new) and its label values.
  std::pair<TFamilyEntry*, std::vector<std::string>> Prepare(std::string_view name, std::string_view help, TMetricType type,
                                                             const TMetricLabels& labels, const std::vector<double>& bounds);

  std::map<std::string, TFamilyEntry, std::less<>> FFamilies;
  // Deques: what AddCounter and friends return stays where it is.
  std::deque<TCounter> FCounters;
  std::deque<TGauge> FGauges;
  std::deque<THistogram> FHistograms;
};
