/*
 * Runs LookUpReverse around hand-made lookups, each driven by a timer, and checks which kind of
 * answer comes out. The rows all start on one io_context before it runs, so nothing can answer
 * until run_for. Each row counts its calls and keeps its last answer under its own index.
 */
#include "net/HostLookup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TKind = TReverseAnswer::TKind;

// A lookup of the older shape answers with a name or the empty string; the bounded wait
// around it tells the three outcomes apart.
TEST(HostLookup, TheBoundedWaitTellsANameNoNameAndNoAnswerInTimeApart) {
  struct TRow {
    std::chrono::milliseconds FDelay;
    std::string FName;
    TKind FKind;
    const char* FWhy;
  };
  // The wait is 100 ms: the first two rows answer at once, the third 300 ms too late.
  const std::vector<TRow> rows{
      {0ms, "host.example", TKind::Found, "a name in time"},
      {0ms, "", TKind::NoName, "the lookup found none"},
      {400ms, "late.example", TKind::Unknown, "no answer within the wait"},
  };
  boost::asio::io_context io;
  std::vector<std::optional<TReverseAnswer>> answers(rows.size());
  std::vector<int> calls(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    THostLookup lookup = [&row = rows[i]](boost::asio::io_context& context, const std::string&, THostNameHandler onDone) {
      auto timer = std::make_shared<boost::asio::steady_timer>(context, row.FDelay);
      // The handler holds the timer's shared pointer; without it the timer would be destroyed when
      // the lookup returns, and its wait cancelled.
      timer->async_wait([timer, onDone, name = row.FName](const boost::system::error_code&) { onDone(name); });
    };
    LookUpReverse(io, lookup, "10.0.0.1", 100ms, [&answers, &calls, i](TReverseAnswer answer) {
      ++calls[i];
      answers[i] = std::move(answer);
    });
  }
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 0), static_cast<long>(rows.size())) << "never before the call returns";
  // Returns once no work is left, and runs past the 400 ms timer, so a second call by the late
  // answer would be counted.
  io.run_for(2s);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].FWhy);
    EXPECT_EQ(calls[i], 1) << "once, even when the late answer comes";
    ASSERT_TRUE(answers[i].has_value());
    EXPECT_EQ(answers[i]->FKind, rows[i].FKind);
    EXPECT_EQ(answers[i]->FName, rows[i].FKind == TKind::Found ? rows[i].FName : "");
  }
}

}  // namespace
