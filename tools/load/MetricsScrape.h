#pragma once
#include <chrono>
#include <map>
#include <string>
#include <string_view>

/// The server's metrics page (GET /metrics on its default address, 127.0.0.1:5725);
/// empty when it did not come whole within the time.
std::string ScrapeMetrics(std::chrono::milliseconds timeout);

/// The samples of the page whose name and labels start with prefix (e.g.
/// `lobbyd_connection_refusals_total{`), keyed by their cause label.
std::map<std::string, double> SamplesByCause(std::string_view page, std::string_view prefix);

/// "cause=n" for each cause whose count rose from before to after, or "none".
std::string CauseDeltas(const std::map<std::string, double>& before, const std::map<std::string, double>& after);
