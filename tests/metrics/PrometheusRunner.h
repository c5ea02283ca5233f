#pragma once
#include "metrics/ExternalTools.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

/// A Prometheus server of its own on a free loopback port, scraping 127.0.0.1:target
/// every second, with its data and log in the directory; stopped (and waited for) when
/// this goes.
class TPrometheus {
public:
  TPrometheus(const std::string& program, const TScratchDir& dir, std::uint16_t target);
  ~TPrometheus();
  TPrometheus(const TPrometheus&) = delete;
  TPrometheus& operator=(const TPrometheus&) = delete;

  bool Started() const { return FPid > 0; }
  std::uint16_t Port() const { return FPort; }
  /// The end of its log, and its view of the scrape target: what a failure shows.
  std::string Diagnosis() const;
  /// The samples of an instant query (URL-encoded): each series' labels and value. Empty
  /// when it answers nothing, or not within a few seconds.
  std::vector<std::pair<boost::json::object, std::string>> Query(const std::string& encodedQuery) const;

private:
  const TScratchDir& FDir;
  std::uint16_t FPort;
  pid_t FPid = -1;
};
