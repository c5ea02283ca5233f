#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class TMetricType { Counter, Gauge, Histogram };

/// The values of one labelled series at a scrape.
struct TMetricSeries {
  /// In the order of the family's label names.
  std::vector<std::string> FLabelValues;
  /// A counter's or a gauge's value.
  double FValue = 0;
  /// A histogram's observations at or below each bound, cumulative (one per bound; the
  /// +Inf bucket is FCount).
  std::vector<std::uint64_t> FBucketCounts;
  double FSum = 0;
  std::uint64_t FCount = 0;
};

/// A metric family as it is exposed: name, help, type, label names and its series.
struct TMetricFamily {
  std::string FName;
  std::string FHelp;
  TMetricType FType = TMetricType::Gauge;
  std::vector<std::string> FLabelNames;
  /// A histogram's bucket upper bounds, rising, without +Inf.
  std::vector<double> FBounds;
  std::vector<TMetricSeries> FSeries;
};
