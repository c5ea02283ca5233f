/*
 * Checks TMetricsRegistry from registration to rendered text. Values reach it in two ways:
 * callbacks that are read at each scrape, and counter or histogram objects that the caller updates
 * through a returned reference. Families are checked when they are added, so a bad name, label or
 * bound throws there and leaves the registry as it was. Collect gives the families as data and
 * Render gives them as text.
 */
#include "metrics/MetricsRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

TEST(MetricsRegistry, RendersFamiliesByNameAndSeriesByLabelsReadingCallbacksAtEachScrape) {
  TMetricsRegistry registry;
  std::uint64_t logins = 5;
  int users = 7;
  // The callbacks hold references to logins and users, so both variables must live for as long as
  // the registry is rendered.
  registry.AddGauge("lobbyd_users_online", "Users logged in.", {}, [&] { return users; });
  registry.AddCounter("lobbyd_logins_total", "Logins by outcome.", {{"outcome", "ok"}}, [&] { return logins; });
  // A second call with the same name, help and label names adds a series to the family; a callback
  // and a stored counter may stand side by side in it. The returned reference is used after a
  // further metric has been added, so later additions must not move the counter.
  TCounter& denied = registry.AddCounter("lobbyd_logins_total", "Logins by outcome.", {{"outcome", "denied"}});
  THistogram& report = registry.AddHistogram("lobbyd_report_seconds", "Report time.", {0.5, 1});
  denied.Add();
  // 0.5 equals the first bound and counts in both finite buckets; 2 is above both and shows only
  // in +Inf. That gives 1, 1, 2 and a sum of 2.5.
  report.Observe(0.5);
  report.Observe(2);

  // The order differs from that of registration: logins, report, users by name, and "denied"
  // before "ok" by label value.
  const std::string first =
      "# HELP lobbyd_logins_total Logins by outcome.\n"
      "# TYPE lobbyd_logins_total counter\n"
      "lobbyd_logins_total{outcome=\"denied\"} 1\n"
      "lobbyd_logins_total{outcome=\"ok\"} 5\n"
      "# HELP lobbyd_report_seconds Report time.\n"
      "# TYPE lobbyd_report_seconds histogram\n"
      "lobbyd_report_seconds_bucket{le=\"0.5\"} 1\n"
      "lobbyd_report_seconds_bucket{le=\"1\"} 1\n"
      "lobbyd_report_seconds_bucket{le=\"+Inf\"} 2\n"
      "lobbyd_report_seconds_sum 2.5\n"
      "lobbyd_report_seconds_count 2\n"
      "# HELP lobbyd_users_online Users logged in.\n"
      "# TYPE lobbyd_users_online gauge\n"
      "lobbyd_users_online 7\n";
  EXPECT_EQ(registry.Render(), first);

  // Nothing is told to the registry about the change; the next Render has to call the callbacks
  // again rather than reuse what it read.
  logins = 6;
  users = 3;
  std::string second = registry.Render();
  EXPECT_NE(second.find("lobbyd_logins_total{outcome=\"ok\"} 6\n"), std::string::npos) << second;
  EXPECT_NE(second.find("lobbyd_users_online 3\n"), std::string::npos) << second;
}

TEST(MetricsRegistry, HistogramBucketsHoldValuesUpToTheirBoundCumulatively) {
  TMetricsRegistry registry;
  THistogram& histogram = registry.AddHistogram("lobbyd_wait_seconds", "Waits.", {0.001, 0.01, 0.1}, {{"listener", "lobby"}});
  // 0 and 0.001 fall up to the first bound, 0.0011 up to the second, 0.05 and 0.1 up to the third,
  // so the cumulative counts are 2, 3 and 5. 7.0 is above every bound and appears only in the
  // count of 6 and the sum.
  for (double value : {0.0, 0.001, 0.0011, 0.05, 0.1, 7.0})
    histogram.Observe(value);
  auto families = registry.Collect();
  ASSERT_EQ(families.size(), 1u);
  ASSERT_EQ(families[0].FSeries.size(), 1u);
  const TMetricSeries& series = families[0].FSeries[0];
  // A value equal to a bound falls in that bound's bucket ("le": less or equal).
  EXPECT_EQ(series.FBucketCounts, (std::vector<std::uint64_t>{2, 3, 5}));
  EXPECT_EQ(series.FCount, 6u);
  EXPECT_DOUBLE_EQ(series.FSum, 7.1521);
  EXPECT_EQ(series.FLabelValues, std::vector<std::string>{"lobby"});
}

TEST(MetricsRegistry, RefusesWhatPrometheusWouldRejectOrMisreadAndKeepsNothingOfIt) {
  auto read = [] { return 1.0; };
  struct TCase {
    std::function<void(TMetricsRegistry&)> add;
    const char* why;
  };
  // The rows first break the rules for names, types, bounds, labels and text encoding, which need
  // no other family. The last five clash with lobbyd_present, which the loop registers beforehand:
  // the same series, another help, other label names, no labels and another type.
  const TCase cases[] = {
      {[&](TMetricsRegistry& r) { r.AddGauge("users_online", "Users.", {}, read); }, "without the server's prefix"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_", "Users.", {}, read); }, "the prefix alone"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_Users", "Users.", {}, read); }, "upper case"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_users-online", "Users.", {}, read); }, "a dash"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_a:b", "Users.", {}, read); }, "a colon (recording rules only)"},
      {[&](TMetricsRegistry& r) { r.AddCounter("lobbyd_logins", "Logins."); }, "a counter without _total"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_users_total", "Users."); }, "a gauge with _total"},
      {[&](TMetricsRegistry& r) { r.AddHistogram("lobbyd_wait_count", "Waits.", {1}); }, "a histogram named like its own _count"},
      {[&](TMetricsRegistry& r) { r.AddHistogram("lobbyd_wait_seconds", "Waits.", {1}, {{"le", "x"}}); }, "le on a histogram"},
      {[&](TMetricsRegistry& r) { r.AddHistogram("lobbyd_wait_seconds", "Waits.", {1, 1}); }, "bounds that do not rise"},
      {[&](TMetricsRegistry& r) { r.AddHistogram("lobbyd_wait_seconds", "Waits.", {1, INFINITY}); }, "+Inf given as a bound"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_users", "Users.", {{"__name", "x"}}, read); }, "a label reserved to Prometheus"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_users", "Users.", {{"1st", "x"}}, read); }, "a label name starting with a digit"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_users", "Users.", {{"a", "x"}, {"a", "y"}}, read); }, "a label twice"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_users", "Users.", {{"name", "\x82\xa0"}}, read); }, "a Shift-JIS label value"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_users", "Users \xc0\xaf.", {}, read); }, "an overlong UTF-8 form in the help"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_users", "", {}, read); }, "no help"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_present", "Present.", {{"listener", "lobby"}}, read); }, "the same series again"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_present", "Other.", {{"listener", "duel"}}, read); }, "another help in one family"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_present", "Present.", {{"port", "duel"}}, read); }, "other label names in one family"},
      {[&](TMetricsRegistry& r) { r.AddGauge("lobbyd_present", "Present.", {}, read); }, "no labels where the family has some"},
      {[&](TMetricsRegistry& r) { r.AddHistogram("lobbyd_present", "Present.", {1}, {{"listener", "duel"}}); }, "another type in one family"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.why);
    // A new registry for each row keeps one refusal from affecting the next.
    TMetricsRegistry registry;
    registry.AddGauge("lobbyd_present", "Present.", {{"listener", "lobby"}}, read);
    const std::string before = registry.Render();
    EXPECT_THROW(c.add(registry), std::invalid_argument);
    // A family created before its series was refused would show here as extra HELP and TYPE lines,
    // so checks must come before anything is stored.
    EXPECT_EQ(registry.Render(), before);
  }
}

TEST(MetricsRegistry, AcceptsWhatTheConventionsAllow) {
  TMetricsRegistry registry;
  // Text may hold UTF-8 of three and four bytes, label names may have upper case and digits after
  // the first character, and a label value may be empty. Metric names are stricter and refuse
  // upper case.
  EXPECT_NO_THROW(registry.AddGauge("lobbyd_users", "Users \xe3\x81\x82 \xf0\x9f\x8e\xb4.", {{"Name_2", "\xe3\x81\x82"}, {"empty", ""}}));
  // Without bounds a histogram is still valid: it has just the +Inf bucket, the sum and the count.
  EXPECT_NO_THROW(registry.AddHistogram("lobbyd_wait_seconds", "Waits.", {}));
  EXPECT_NO_THROW(registry.AddHistogram("lobbyd_lag_seconds", "Lag.", {-1, 0, 0.5}, {{"listener", "lobby"}}));
}

TEST(MetricsRegistry, ACounterNeverFalls) {
  TMetricsRegistry registry;
  TCounter& counter = registry.AddCounter("lobbyd_bytes_total", "Bytes.");
  counter.Add(10);
  EXPECT_THROW(counter.Add(-1), std::invalid_argument);
  // NaN needs its own check, because a plain "less than zero" test is false for it and would let
  // it turn the total into NaN for good.
  EXPECT_THROW(counter.Add(NAN), std::invalid_argument);
  EXPECT_EQ(counter.Value(), 10);
}

// Render does not swallow a callback's error or leave the metric out; the caller has to handle it,
// as the metrics server does by answering 500.
TEST(MetricsRegistry, ACallbackThatThrowsEndsTheScrapeWithItsError) {
  TMetricsRegistry registry;
  registry.AddGauge("lobbyd_broken", "Broken.", {}, []() -> double { throw std::runtime_error("cannot read"); });
  EXPECT_THROW(registry.Render(), std::runtime_error);
}

}  // namespace
