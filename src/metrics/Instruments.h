#pragma once
#include "metrics/MetricFamily.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

/// A count that only rises, held by the registry; a subsystem that keeps its own count
/// needs none of these (the registry reads the count through a callback instead).
class TCounter {
public:
  /// Throws std::invalid_argument for a negative amount: a counter never falls.
  void Add(double amount = 1) {
    if (!(amount >= 0))
      throw std::invalid_argument("A counter cannot fall");
    FValue += amount;
  }
  double Value() const { return FValue; }

private:
  double FValue = 0;
};

/// A value that goes up and down, held by the registry.
class TGauge {
public:
  void Set(double value) { FValue = value; }
  void Add(double amount) { FValue += amount; }
  double Value() const { return FValue; }

private:
  double FValue = 0;
};

/// Observations counted into fixed buckets, with their sum and count.
class THistogram {
public:
  /// The bounds are rising and finite (the registry checks them).
  explicit THistogram(std::vector<double> bounds) : FBounds(std::move(bounds)), FCounts(FBounds.size() + 1, 0) {}

  /// Counts the value in the first bucket whose bound is at least the value.
  void Observe(double value) {
    auto bucket = std::lower_bound(FBounds.begin(), FBounds.end(), value) - FBounds.begin();
    ++FCounts[static_cast<std::size_t>(bucket)];
    FSum += value;
    ++FCount;
  }
  std::uint64_t Count() const { return FCount; }
  double Sum() const { return FSum; }
  const std::vector<double>& Bounds() const { return FBounds; }

  /// Fills the series' buckets (cumulative), sum and count.
  void Fill(TMetricSeries& series) const {
    series.FBucketCounts.resize(FBounds.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < FBounds.size(); ++i)
      series.FBucketCounts[i] = total += FCounts[i];
    series.FSum = FSum;
    series.FCount = FCount;
  }

private:
  std::vector<double> FBounds;
  /// Per bucket, not cumulative; the last is above every bound.
  std::vector<std::uint64_t> FCounts;
  double FSum = 0;
  std::uint64_t FCount = 0;
};
