/*
 * Picks single values out of cookie headers, form bodies and request targets, and decides whether
 * a Host or Origin names this console. The functions keep no state. Those that return a
 * string_view point into the caller's text, which must outlive the result; FormValue returns a
 * copy because decoding changes the text.
 */
#include "console/ConsoleRequest.h"

#include <boost/algorithm/hex.hpp>

#include <iterator>

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both digits must be present: in "a%4" the '%' is at 1 and 1 + 2 reaches the size 3, so it
      // is refused, while "%41" passes.
      if (i + 2 >= text.size())
        return std::nullopt;
      try {
        // unhex throws on a character that is not a hex digit; the catch turns that into nullopt.
        boost::algorithm::unhex(text.substr(i + 1, 2), std::back_inserter(out));
      } catch (const boost::algorithm::hex_decode_error&) {
        return std::nullopt;
      }
      // Skips the two digits; the loop's own ++i steps past the '%'.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// The first cookie of that name wins, and a piece without '=' is skipped.
std::string_view CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = header.find(';');
    // With no ';' left, end is npos and substr takes the whole rest.
    std::string_view pair = Trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name)
      return Trim(pair.substr(equals + 1));
  }
  return {};
}

std::optional<std::string> FormValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    std::size_t equals = pair.find('=');
    std::string_view key = pair.substr(0, equals);
    // Keys are compared as they arrive, undecoded. The first match decides, even when its value is
    // badly escaped. A bare "token" without '=' gives an empty string, not nullopt.
    if (key == name)
      return PercentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
  }
  return std::nullopt;
}

bool IsWellEscaped(std::string_view query) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (std::size_t at = query.find('%'); at != std::string_view::npos; at = query.find('%', at + 1))
    if (at + 2 >= query.size() || !hex(query[at + 1]) || !hex(query[at + 2]))
      return false;
  return true;
}

// The port is required and must match as decimal text: for port 8080, "localhost:8080" passes,
// while "localhost" and "localhost:08080" do not. The name is compared case-sensitively.
bool IsOwnHost(std::string_view host, std::uint16_t port) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port))
    return false;
  const std::string_view name = host.substr(0, colon);
  return name == "127.0.0.1" || name == "localhost";
}

// The scheme test must come first: substr(0, 7) accepts a shorter origin, but substr(7) on one
// would throw std::out_of_range.
bool IsOwnOrigin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  return origin.substr(0, kScheme.size()) == kScheme && IsOwnHost(origin.substr(kScheme.size()), port);
}

// Without a '?', find gives npos and the whole target is the path.
std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view TargetQuery(std::string_view target) {
  std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}
