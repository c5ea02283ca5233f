#pragma once
#include "metrics/MetricsRegistry.h"

#include <string>

/// Adds a family of every kind the registry has, held and read through callbacks, with
/// and without labels, label values that need escaping and the process's own readings;
/// the answer series is lobbyd_sample_answers_total{outcome="ok"} = 42.
inline void AddSampleMetrics(TMetricsRegistry& registry) {
  registry.AddCounter("lobbyd_sample_answers_total", "Answers by outcome.", {{"outcome", "ok"}}).Add(42);
  registry.AddCounter("lobbyd_sample_answers_total", "Answers by outcome.", {{"outcome", "failed"}}).Add(0.5);
  registry.AddCounter("lobbyd_sample_bytes_total", "Bytes \\ sent,\nall of them.", {}, [] { return 1e21; });
  registry.AddGauge("lobbyd_sample_users", "Users by listener.", {{"listener", "lobby"}}).Set(-3);
  registry.AddGauge("lobbyd_sample_users", "Users by listener.", {{"listener", "duel \"main\"\n\\ \xe3\x81\x82"}}, [] { return 0.25; });
  THistogram& seconds = registry.AddHistogram("lobbyd_sample_post_seconds", "Post time.", {0.001, 0.5, 10});
  seconds.Observe(0.0004);
  seconds.Observe(3);
  registry.AddHistogram("lobbyd_sample_wait_seconds", "Waits by listener.", {1, 2}, {{"listener", "duel"}}).Observe(1.5);
  registry.AddHistogram("lobbyd_sample_wait_seconds", "Waits by listener.", {1, 2}, {{"listener", "lobby"}});
}
