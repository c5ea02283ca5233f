/*
 * Pins the exact text that WriteExposition makes of metric families and FormatSampleValue makes of
 * single numbers. The helpers build series by hand, without a registry, so the writer is tested
 * apart from whatever collects the values. Families are compared as whole strings, so a changed
 * space, line order or escape fails a row.
 */
#include "metrics/Exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Makes a counter or gauge series; the bucket fields keep their defaults. The label values must
// stand in the order of the family's label names, as only position ties them together.
TMetricSeries Value(std::vector<std::string> labels, double value) {
  TMetricSeries series;
  series.FLabelValues = std::move(labels);
  series.FValue = value;
  return series;
}

// Makes a histogram series. The counts are already cumulative, one for each finite bound; the +Inf
// bucket is not among them, as the writer takes it from count. With bounds 0.1 and 1, counts {1,
// 3} and count 4 mean one value up to 0.1, two more up to 1 and one above.
TMetricSeries Buckets(std::vector<std::string> labels, std::vector<std::uint64_t> cumulative, double sum, std::uint64_t count) {
  TMetricSeries series;
  series.FLabelValues = std::move(labels);
  series.FBucketCounts = std::move(cumulative);
  series.FSum = sum;
  series.FCount = count;
  return series;
}

TEST(Exposition, EachKindOfFamilyIsWrittenExactly) {
  struct TCase {
    TMetricFamily family;
    std::string expected;
    const char* why;
  };
  // Each family lists its name, help, type, label names, bucket bounds and series, in that order.
  // In the escaping row the label value holds real backslash, line feed and quote characters; the
  // doubled escapes in the expected text stand for the two-character sequences written out.
  const TCase cases[] = {
      {{"lobbyd_chat_lines_total", "Chat lines broadcast.", TMetricType::Counter, {}, {}, {Value({}, 12)}},
       "# HELP lobbyd_chat_lines_total Chat lines broadcast.\n"
       "# TYPE lobbyd_chat_lines_total counter\n"
       "lobbyd_chat_lines_total 12\n",
       "a counter without labels has no braces"},
      {{"lobbyd_logins_total", "Logins by outcome.", TMetricType::Counter, {"outcome"}, {}, {Value({"denied"}, 2), Value({"ok"}, 40)}},
       "# HELP lobbyd_logins_total Logins by outcome.\n"
       "# TYPE lobbyd_logins_total counter\n"
       "lobbyd_logins_total{outcome=\"denied\"} 2\n"
       "lobbyd_logins_total{outcome=\"ok\"} 40\n",
       "one line per series, in the order given"},
      {{"lobbyd_users_online", "Users in the lobby.", TMetricType::Gauge, {"listener", "kind"}, {}, {Value({"lobby", "tcp"}, 0.5)}},
       "# HELP lobbyd_users_online Users in the lobby.\n"
       "# TYPE lobbyd_users_online gauge\n"
       "lobbyd_users_online{listener=\"lobby\",kind=\"tcp\"} 0.5\n",
       "several labels in the family's order, comma-separated"},
      {{"lobbyd_report_seconds", "Report time.", TMetricType::Histogram, {}, {0.1, 1}, {Buckets({}, {1, 3}, 2.25, 4)}},
       "# HELP lobbyd_report_seconds Report time.\n"
       "# TYPE lobbyd_report_seconds histogram\n"
       "lobbyd_report_seconds_bucket{le=\"0.1\"} 1\n"
       "lobbyd_report_seconds_bucket{le=\"1\"} 3\n"
       "lobbyd_report_seconds_bucket{le=\"+Inf\"} 4\n"
       "lobbyd_report_seconds_sum 2.25\n"
       "lobbyd_report_seconds_count 4\n",
       "a histogram: buckets with le, +Inf holding the count, then sum and count"},
      {{"lobbyd_post_seconds", "Posts.", TMetricType::Histogram, {"outcome"}, {0.0005}, {Buckets({"ok"}, {0}, 0, 0)}},
       "# HELP lobbyd_post_seconds Posts.\n"
       "# TYPE lobbyd_post_seconds histogram\n"
       "lobbyd_post_seconds_bucket{outcome=\"ok\",le=\"0.0005\"} 0\n"
       "lobbyd_post_seconds_bucket{outcome=\"ok\",le=\"+Inf\"} 0\n"
       "lobbyd_post_seconds_sum{outcome=\"ok\"} 0\n"
       "lobbyd_post_seconds_count{outcome=\"ok\"} 0\n",
       "a labelled histogram: le comes after the family's labels, sum and count keep them"},
      {{"lobbyd_odd", "A \\ back\nslash \"quoted\".", TMetricType::Gauge, {"path"}, {}, {Value({"C:\\dir\n\"x\""}, 1)}},
       "# HELP lobbyd_odd A \\\\ back\\nslash \"quoted\".\n"
       "# TYPE lobbyd_odd gauge\n"
       "lobbyd_odd{path=\"C:\\\\dir\\n\\\"x\\\"\"} 1\n",
       "HELP escapes backslash and line feed only; a label value also escapes the double quote"},
      {{"lobbyd_none", "Nothing yet.", TMetricType::Gauge, {"listener"}, {}, {}},
       "# HELP lobbyd_none Nothing yet.\n"
       "# TYPE lobbyd_none gauge\n",
       "a family without series still says what it is"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(WriteExposition({c.family}), c.expected);
  }
}

// The writer does not sort: b is given first and stays first. Any sorting has to be done before
// the families reach it.
TEST(Exposition, FamiliesFollowEachOtherInTheOrderGiven) {
  TMetricFamily b{"lobbyd_b", "B.", TMetricType::Gauge, {}, {}, {Value({}, 2)}};
  TMetricFamily a{"lobbyd_a", "A.", TMetricType::Gauge, {}, {}, {Value({}, 1)}};
  EXPECT_EQ(WriteExposition({b, a}),
            "# HELP lobbyd_b B.\n# TYPE lobbyd_b gauge\nlobbyd_b 2\n"
            "# HELP lobbyd_a A.\n# TYPE lobbyd_a gauge\nlobbyd_a 1\n");
  // No families give an empty text, without even a line feed.
  EXPECT_EQ(WriteExposition({}), "");
}

TEST(Exposition, SampleValuesReadBackAsTheSameNumber) {
  struct TCase {
    double value;
    const char* expected;
    const char* why;
  };
  // The exponent decides the form: 1e20 is still written out in 21 digits while 1e21 is not, and
  // 0.0005 (exponent -4) stays plain while 0.00001 (exponent -5) becomes 1e-05. Exponents have at
  // least two digits.
  const TCase cases[] = {
      {0, "0", "zero"},
      {3, "3", "whole numbers without a point or exponent"},
      {9007199254740992.0, "9007199254740992", "the largest whole number a double holds exactly"},
      {-2.5, "-2.5", "negative gauges"},
      {0.0005, "0.0005", "a small bucket bound as written"},
      {0.1 + 0.2, "0.30000000000000004", "the shortest text that reads back the same, not a rounded one"},
      {1e20, "100000000000000000000", "plain up to an exponent of 20"},
      {1e21, "1e+21", "exponent form above it"},
      {0.00001, "1e-05", "exponent form below an exponent of -4"},
      {-1.5e-7, "-1.5e-07", "negative, with exponent"},
      {std::numeric_limits<double>::infinity(), "+Inf", "positive infinity"},
      {-std::numeric_limits<double>::infinity(), "-Inf", "negative infinity"},
      {std::nan(""), "NaN", "not a number"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.why);
    // Comparing text rather than numbers lets the NaN row work, since NaN is not equal to itself.
    EXPECT_EQ(FormatSampleValue(c.value), c.expected);
  }
}

}  // namespace
