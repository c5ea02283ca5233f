/*
 * Takes sample metrics through the whole path: the registry is served by the listener, scraped by
 * a Prometheus child and read back through its query API. The event loop runs on a second thread
 * while the test thread polls, and the results are compared only after the child and that thread
 * have stopped.
 */
#include "metrics/ExternalTools.h"
#include "metrics/MetricsServer.h"
#include "metrics/ProcessMetrics.h"
#include "metrics/PrometheusRunner.h"
#include "metrics/SampleMetrics.h"
#include "net/EventLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace {

namespace json = boost::json;

// A real Prometheus scrapes the listener over loopback and gives back, through its query
// API, the values and the label values (escapes and UTF-8 included) that the registry holds.
TEST(Prometheus, ScrapesTheListenerAndReadsTheValuesBack) {
  const std::string program = FindProgram("prometheus");
  if (program.empty())
    GTEST_SKIP() << "prometheus is missing: scripts/install-deps.sh test installs it (Debian package prometheus)";

  boost::asio::io_context io;
  TEventLoop loop(io);
  std::vector<std::string> errors;
  loop.OnError = [&](const std::exception& error) { errors.push_back(error.what()); };
  TMetricsRegistry registry;
  AddSampleMetrics(registry);
  AddProcessMetrics(registry);
  TMetricsServer server(loop, registry);
  server.Open("127.0.0.1:0");
  // The listener runs on a thread of its own while this one waits on Prometheus.
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });

  TScratchDir dir;
  // Declared outside the block so that the answers outlive the server they came from.
  std::vector<std::pair<json::object, std::string>> answers, users, up;
  {
    TPrometheus prometheus(program, dir, server.Port());
    ASSERT_TRUE(prometheus.Started());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (answers.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      // Decoded, the selector is {outcome="ok"}. An empty answer only means that no scrape has
      // been stored yet, so the loop asks again.
      answers = prometheus.Query("lobbyd_sample_answers_total%7Boutcome%3D%22ok%22%7D");
    }
    users = prometheus.Query("lobbyd_sample_users");
    up = prometheus.Query("up%7Bjob%3D%22lobbyd%22%7D");
    if (answers.empty())
      ADD_FAILURE() << "no value within 30 s; " << prometheus.Diagnosis();
  }
  work.reset();
  // Dropping the work guard is not enough while the listener still waits for connections, so the
  // loop is stopped outright. The join must come before errors is read and before the objects used
  // by the thread are destroyed.
  io.stop();
  runner.join();

  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].second, "42");
  ASSERT_EQ(up.size(), 1u);
  // Prometheus sets this series to 1 when its scrape of the target succeeded.
  EXPECT_EQ(up[0].second, "1");
  // Keyed by label because the order of the returned series is not relied on.
  std::map<std::string, std::string> byListener;
  for (auto& [labels, value] : users)
    byListener[std::string(labels.at("listener").as_string())] = value;
  EXPECT_EQ(byListener, (std::map<std::string, std::string>{{"lobby", "-3"}, {"duel \"main\"\n\\ \xe3\x81\x82", "0.25"}}));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
