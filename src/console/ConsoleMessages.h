#pragma once
#include "base/HexText.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TConsoleStats;
class TTextCodec;
struct TUserRow;

// The pieces of the messages to the console page, all text turned to UTF-8.

/// The rows of both user lists, in registry order, each [name, the name's bytes in hex,
/// status code, 1 when the wait word is "WaitNG" else 0, the login's number (what the page
/// sends back to name a user exactly, whatever its name)]. Codes stand for the words,
/// which the page gets once.
boost::json::array UserRows(const std::vector<TUserRow>& users, TTextCodec& codec);

/// Lines of Shift-JIS text.
boost::json::array TextLines(const std::deque<std::string>& lines, TTextCodec& codec);
boost::json::array TextLines(const std::vector<std::string>& lines, TTextCodec& codec);

/// The chart's figures.
boost::json::object StatsObject(const TConsoleStats& stats);
