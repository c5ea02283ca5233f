/*
 * Builds the JSON values sent to the console page from user rows, text lines and chart samples.
 * Text passes through the caller's TTextCodec on its way out, and nothing is kept between calls.
 */
#include "console/ConsoleMessages.h"

#include "console/ConsoleStats.h"
#include "console/Operator.h"
#include "console/TextCodec.h"


// The name goes out twice: converted for display, and as hex of the bytes as stored, before any
// conversion. The elements have no keys, so their order is part of the message format.
boost::json::array UserRows(const std::vector<TUserRow>& users, TTextCodec& codec) {
  boost::json::array rows;
  rows.reserve(users.size());
  for (const TUserRow& user : users)
    rows.push_back(boost::json::array{codec.ToUtf8(user.FName), HexOf(user.FName), user.FStatus, user.FWaitNG ? 1 : 0, user.FId});
  return rows;
}

namespace {

// One body serves both the deque and the vector overload of TextLines.
template <class TLines>
boost::json::array ConvertLines(const TLines& lines, TTextCodec& codec) {
  boost::json::array out;
  out.reserve(lines.size());
  for (const std::string& line : lines)
    out.emplace_back(codec.ToUtf8(line));
  return out;
}

}  // namespace

boost::json::array TextLines(const std::deque<std::string>& lines, TTextCodec& codec) { return ConvertLines(lines, codec); }
boost::json::array TextLines(const std::vector<std::string>& lines, TTextCodec& codec) { return ConvertLines(lines, codec); }

// drawChart() reads samples, time, users and chat by these names and draws the array from left to
// right, so the first sample must be the oldest.
boost::json::object StatsObject(const TConsoleStats& stats) {
  boost::json::array samples;
  for (const TConsoleStats::TSample& sample : stats.Samples())
    samples.push_back(boost::json::object{{"time", sample.FTime}, {"users", sample.FUsers}, {"chat", sample.FChatLines}});
  return boost::json::object{{"samples", std::move(samples)}, {"chatNow", stats.ChatLinesSinceSample()}};
}
