#pragma once
#include "config/Settings.h"

#include <cstdint>
#include <string>
#include <string_view>

/// Where a status post goes: the directory's host, port and request target.
struct TPostAddress {
  /// As written in the address: a dotted IPv4 address or a name to resolve; may be empty.
  std::string FHost;
  /// As converted from the address; not checked against the TCP range here.
  std::int32_t FPort = 80;
  /// Ready for the request line: starts with "/".
  std::string FTarget = "/";
};

/// Splits a directory address into host, port and target. The host follows a leading
/// "scheme://" or "//" (else it runs from the start) up to the next "/"; ":" and a number
/// after it give the port. Control bytes and blanks in the target are percent-encoded so
/// the request line stays one line; every other byte is kept.
/// Throws std::runtime_error("HTTP Secure Socket is not supported") for "https", and
/// TConvertError for a port that is not an integer.
TPostAddress ParsePostAddress(std::string_view address);

/// The post body: "proc=write&server_name=...&who=...&mail=...&homepage=...&comment=...
/// &number=N", every value inserted unchanged (no escaping of any kind).
std::string BuildPostBody(std::string_view serverName, const TSettings& settings, int userCount);

/// The request bytes: request line, Host (without port), the two Accept lines,
/// Content-type, Content-Length of the body file, an empty line, then the body file.
std::string BuildPostRequest(const TPostAddress& address, std::string_view bodyFile);

/// True when the host is written as four dotted decimal numbers (used without lookup).
bool IsDottedIPv4(std::string_view host);

/// True when the host could be a name for the resolver: not empty, and no blank,
/// control byte or non-ASCII byte (such a name resolves to nothing).
bool IsPlausibleHostName(std::string_view host);
