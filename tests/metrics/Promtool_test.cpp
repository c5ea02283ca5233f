#include "metrics/ExternalTools.h"
#include "metrics/LoopLagProbe.h"
#include "metrics/ProcessMetrics.h"
#include "metrics/SampleMetrics.h"
#include "net/EventLoop.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace {

// Prometheus's own checker reads what the registry writes, every kind of family in it,
// and finds nothing to fault, its naming lint included.
TEST(Promtool, FindsNothingToFaultInTheExposition) {
  const std::string promtool = FindProgram("promtool");
  if (promtool.empty())
    GTEST_SKIP() << "promtool is missing: scripts/install-deps.sh test installs it (Debian package prometheus)";
  boost::asio::io_context io;
  TEventLoop loop(io);
  TMetricsRegistry registry;
  AddSampleMetrics(registry);
  AddProcessMetrics(registry);
  TLoopLagProbe probe(loop, registry);

  TScratchDir dir;
  const std::string text = registry.Render();
  TCommandResult check = RunCommand(promtool + " check metrics < " + dir.Write("sample.prom", text));
  EXPECT_EQ(check.FStatus, 0) << check.FOutput << "\nof:\n" << text;
  EXPECT_EQ(check.FOutput, "");

  // The checker is not blind: a counter without _total is faulted.
  TCommandResult bad = RunCommand(promtool + " check metrics < " +
                                  dir.Write("bad.prom", "# HELP lobbyd_bad Bad.\n# TYPE lobbyd_bad counter\nlobbyd_bad 1\n"));
  EXPECT_NE(bad.FStatus, 0) << bad.FOutput;
}

}  // namespace
