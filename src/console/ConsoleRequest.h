#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading the few parts of an HTTP request that the console's access checks need.

/// The value of the named cookie in a Cookie header; empty when it is not there.
std::string_view CookieValue(std::string_view header, std::string_view name);

/// The value of a parameter in a query string or a form body ("a=1&b=2"),
/// percent-decoded with '+' as a blank; nullopt when it is not there or badly escaped.
std::optional<std::string> FormValue(std::string_view query, std::string_view name);

/// True when every '%' of the query or form body starts a two-digit hex escape.
bool IsWellEscaped(std::string_view query);

/// True for the console's own origin, as a browser sends it from the console's page:
/// "http://127.0.0.1:port" or "http://localhost:port".
bool IsOwnOrigin(std::string_view origin, std::uint16_t port);

/// True for a Host header that names the console itself (as above, without the scheme).
/// Anything else may be a foreign name made to point at the loopback address.
bool IsOwnHost(std::string_view host, std::uint16_t port);

/// The path of a request target, without its query.
std::string_view TargetPath(std::string_view target);
/// The query of a request target, without the '?'; empty when there is none.
std::string_view TargetQuery(std::string_view target);
