/*
 * Turns JSON bodies and query parameters into checked values, and values back into JSON replies.
 * The TBody constructor parses the text and refuses unknown fields; the readers then look fields
 * up in the object it keeps, with Text resting on AnyText and Id on Integer. Texts come in as
 * UTF-8 or hex and leave the readers as Shift-JIS bytes, while PutText goes the other way. Bad
 * input is thrown as TApiFault, which the caller must catch, as RouteApiRequest does.
 */
#include "console/ApiBody.h"

#include "console/ConsoleRequest.h"
#include "console/TextCodec.h"
#include "net/HexText.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>

namespace json = boost::json;

TConsoleReply JsonReply(int status, const json::value& body) { return Reply(status, "application/json", json::serialize(body) + "\n"); }

void PutText(json::object& object, std::string_view key, const std::optional<std::string>& bytes, TTextCodec& codec) {
  // The bytes "AB" under "name" give "name": "AB" and "name_hex": "4142".
  std::string hexKey = std::string(key) + "_hex";
  if (!bytes) {
    object[key] = nullptr;
    object[hexKey] = nullptr;
    return;
  }
  object[key] = codec.ToUtf8(*bytes);
  object[hexKey] = HexOf(*bytes);
}

TBody::TBody(std::string_view text, std::span<const std::string_view> allowed) {
  // With an error code, malformed or empty text is reported in ec instead of thrown, so it gets
  // the same 400 as a body that is an array or a number.
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec || !value.is_object())
    throw TApiFault{400, "the body is not a JSON object"};
  FObject = std::move(value.as_object());
  for (const json::key_value_pair& field : FObject) {
    const std::string_view key = field.key();
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      throw TApiFault{400, "unknown field \"" + std::string(key) + "\""};
  }
}

std::optional<std::string> TBody::Text(std::string_view key, TTextCodec& codec) const {
  std::optional<std::string> text = AnyText(key, codec);
  // Checked on the result of either form, because a hex field can spell bytes that no encoded text
  // would end in.
  if (text && EndsInLeadByte(*text))
    throw TApiFault{400, "\"" + std::string(key) + "\" ends in the first byte of a Shift-JIS character"};
  return text;
}

std::optional<std::string> TBody::AnyText(std::string_view key, TTextCodec& codec) const {
  const std::string hexKey = std::string(key) + "_hex";
  const json::value* plain = FObject.if_contains(key);
  const json::value* hex = FObject.if_contains(hexKey);
  // A field set to null still counts as given here, and is refused below as not a string.
  if (plain && hex)
    throw TApiFault{400, "give \"" + std::string(key) + "\" or \"" + hexKey + "\", not both"};
  if (hex) {
    std::optional<std::string> bytes = hex->is_string() ? BytesOfHex(hex->as_string()) : std::nullopt;
    if (!bytes)
      throw TApiFault{400, "\"" + hexKey + "\" is not a hex string"};
    return bytes;
  }
  if (!plain)
    return std::nullopt;
  if (!plain->is_string())
    throw TApiFault{400, "\"" + std::string(key) + "\" is not a string"};
  try {
    return codec.ToShiftJis(plain->as_string());
  } catch (const TUnencodableText&) {
    throw TApiFault{400, "\"" + std::string(key) + "\" cannot be written in Shift-JIS"};
  }
}

// Refuses only a missing field: an empty string passes, so callers check the length themselves.
std::string TBody::RequiredText(std::string_view key, TTextCodec& codec) const {
  std::optional<std::string> text = Text(key, codec);
  if (!text)
    throw TApiFault{400, "\"" + std::string(key) + "\" is missing"};
  return *text;
}

std::optional<std::uint64_t> TBody::Id(std::string_view key) const {
  // With a minimum of 1, the cast to unsigned cannot change the value.
  std::optional<std::int64_t> id = Integer(key, 1, INT64_MAX);
  return id ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*id)) : std::nullopt;
}

std::optional<std::int64_t> TBody::Integer(std::string_view key, std::int64_t min, std::int64_t max) const {
  const json::value* value = FObject.if_contains(key);
  if (!value)
    return std::nullopt;
  // The type is tested first because as_int64 fails on any other kind. The parser makes 5.0 a
  // double and 9223372036854775808 a uint64, so both are refused whatever the range.
  if (!value->is_int64() || value->as_int64() < min || value->as_int64() > max)
    throw TApiFault{400, "\"" + std::string(key) + "\" must be a whole number from " + std::to_string(min) + " to " + std::to_string(max)};
  return value->as_int64();
}

bool TBody::Flag(std::string_view key) const {
  const json::value* value = FObject.if_contains(key);
  if (!value)
    return false;
  if (!value->is_bool())
    throw TApiFault{400, "\"" + std::string(key) + "\" must be true or false"};
  return value->as_bool();
}

namespace {

std::optional<std::size_t> ParseCount(const std::string& text) {
  std::size_t value = 0;
  // Parsing into an unsigned type takes no sign or leading space. "12x" stops before its end and a
  // number too big for size_t sets error, so both give nothing.
  auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || last != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::size_t QueryLimit(std::string_view query, std::size_t fallback, std::size_t max) {
  std::optional<std::string> text = FormValue(query, "limit");
  if (!text)
    return fallback;
  std::optional<std::size_t> value = ParseCount(*text);
  // Out of range is refused, not clamped: with max 1000, both 0 and 1001 get a 400.
  if (!value || *value < 1 || *value > max)
    throw TApiFault{400, "\"limit\" must be a whole number from 1 to " + std::to_string(max)};
  return *value;
}

std::size_t QueryNumber(std::string_view query, std::string_view name, std::size_t fallback) {
  std::optional<std::string> text = FormValue(query, name);
  if (!text)
    return fallback;
  std::optional<std::size_t> value = ParseCount(*text);
  if (!value)
    throw TApiFault{400, "\"" + std::string(name) + "\" must be a whole number from 0"};
  return *value;
}

std::string QueryText(std::string_view query, std::string_view name, TTextCodec& codec) {
  std::optional<std::string> text = FormValue(query, name);
  if (!text)
    return {};
  try {
    return codec.ToShiftJis(*text);
  } catch (const TUnencodableText&) {
    throw TApiFault{400, "\"" + std::string(name) + "\" cannot be written in Shift-JIS"};
  }
}
