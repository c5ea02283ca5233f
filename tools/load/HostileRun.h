#pragma once
#include <string>

/// A hundred ordinary users chat at a fixed rate, first alone, then while a thousand
/// hostile clients attack the same server; prints one row for each phase, the ratio of
/// their p99 latencies and what each kind of attacker achieved.
/// kinds: a comma-separated list of attack kinds to run alone (all when empty).
void HostileScenario(const std::string& binary, const std::string& kinds);
