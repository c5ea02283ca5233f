#pragma once
#include "metrics/MetricFamily.h"

#include <string>
#include <string_view>
#include <vector>

/// The content type of what WriteExposition writes.
inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

/// The Prometheus text format (0.0.4) of the families, in the order given: HELP, TYPE, then
/// each series; a histogram as its _bucket lines (le last among the labels), _sum and _count.
std::string WriteExposition(const std::vector<TMetricFamily>& families);

/// A sample value as the format spells it: the shortest text that reads back as the same
/// double, NaN, +Inf or -Inf.
std::string FormatSampleValue(double value);
/// A label value between its quotes: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
/// A HELP text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view help);
