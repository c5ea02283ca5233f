#pragma once
#include "app/ServerParts.h"
#include "metrics/MetricsRegistry.h"

#include <memory>
#include <string>
#include <string_view>

class TLoopLagProbe;
class TMetricsServer;
class TServerStatus;

/// A close cause as a label value: lower case with underscores, as Prometheus names go
/// ("output queue bound" → "output_queue_bound").
std::string MetricLabel(std::string_view cause);

/// The operator's metrics of one server: the registry, with every reading wired to the
/// counts the subsystems keep, the event loop's lag probe, and the listener that serves
/// /metrics and /healthz. Made with the application object; listens only once opened.
class TServerMetrics {
public:
  TServerMetrics(const TServerParts& parts, TServerStatus& status);
  ~TServerMetrics();
  TServerMetrics(const TServerMetrics&) = delete;
  TServerMetrics& operator=(const TServerMetrics&) = delete;

  /// Listens on "host:port"; an empty address leaves it off. Throws as TMetricsServer::Open.
  void Open(std::string_view address);
  void Close();
  TMetricsRegistry& Registry() { return FRegistry; }
  TMetricsServer& Server() { return *FServer; }

private:
  void AddConnectionMetrics(const TServerParts& parts);
  void AddLobbyMetrics(const TServerParts& parts);
  void AddStatusReportMetrics(TServerStatus& status);

  TMetricsRegistry FRegistry;
  TServerStatus& FStatus;
  std::unique_ptr<TLoopLagProbe> FLagProbe;
  std::unique_ptr<TMetricsServer> FServer;
};
