#pragma once
#include "console/ConsoleRouter.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>

class TTextCodec;

// What every endpoint of the operator API reads and answers with.

/// One bad request: the status and the text of its JSON error.
struct TApiFault {
  int FStatus;
  std::string FText;
};

/// A JSON answer.
TConsoleReply JsonReply(int status, const boost::json::value& body);

/// Puts a text in twice: as UTF-8 under key, and its exact bytes under key_hex (both null
/// for none).
void PutText(boost::json::object& object, std::string_view key, const std::optional<std::string>& bytes, TTextCodec& codec);

/// A request body: a JSON object whose fields are checked against the endpoint's list.
/// Every reader throws TApiFault (400) for a field of the wrong kind.
class TBody {
public:
  TBody(std::string_view text, std::span<const std::string_view> allowed);
  bool Has(std::string_view key) const { return FObject.contains(key); }
  /// The Shift-JIS bytes of the text given as key or key_hex; none when neither is there.
  /// A text that ends in a lone lead byte is refused.
  std::optional<std::string> Text(std::string_view key, TTextCodec& codec) const;
  std::string RequiredText(std::string_view key, TTextCodec& codec) const;
  /// A user's login number.
  std::optional<std::uint64_t> Id(std::string_view key) const;
  std::optional<std::int64_t> Integer(std::string_view key, std::int64_t min, std::int64_t max) const;
  /// A true or false; false when absent.
  bool Flag(std::string_view key) const;

private:
  std::optional<std::string> AnyText(std::string_view key, TTextCodec& codec) const;
  boost::json::object FObject;
};

/// The query parameter "limit": a whole number from 1 to max, or fallback when absent.
std::size_t QueryLimit(std::string_view query, std::size_t fallback, std::size_t max);
/// A query parameter that is a whole number from 0 up, or fallback when absent.
std::size_t QueryNumber(std::string_view query, std::string_view name, std::size_t fallback);
/// A query parameter's text in Shift-JIS bytes; empty when absent.
std::string QueryText(std::string_view query, std::string_view name, TTextCodec& codec);
