#include "console/ConsoleMessages.h"

#include "config/IntegerConversion.h"
#include "console/ConsoleStats.h"
#include "console/TextCodec.h"
#include "registry/StatusWords.h"
#include "registry/UserList.h"

boost::json::array UserRows(const TUserList& users, TTextCodec& codec) {
  boost::json::array rows;
  rows.reserve(static_cast<std::size_t>(users.Count()));
  for (int i = 0; i < users.Count(); ++i) {
    const TUserInfo* user = users.GetUser(i);
    rows.push_back(boost::json::array{codec.ToUtf8(user->GetName()), HexOf(user->GetName()), static_cast<int>(user->GetStatus()),
                                      user->GetWaitText() == kWaitNG ? 1 : 0});
  }
  return rows;
}

boost::json::array StatusWords(TTextCodec& codec) {
  boost::json::array words;
  for (std::string_view word : kStatusWords)
    words.emplace_back(codec.ToUtf8(word));
  return words;
}

namespace {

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

boost::json::object StatsObject(const TConsoleStats& stats) {
  boost::json::array samples;
  for (const TConsoleStats::TSample& sample : stats.Samples())
    samples.push_back(boost::json::object{{"time", sample.FTime}, {"users", sample.FUsers}, {"chat", sample.FChatLines}});
  return boost::json::object{{"samples", std::move(samples)}, {"chatNow", stats.ChatLinesSinceSample()}};
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

std::optional<std::string> BytesOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0)
    return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}
