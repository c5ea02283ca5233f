#pragma once
#include <string_view>

// The lobby's own texts, as Shift-JIS bytes (the Japanese reading is beside each).

/// さんが接続しました — has connected
inline constexpr std::string_view kHasConnected = "\x82\xb3\x82\xf1\x82\xaa\x90\xda\x91\xb1\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
/// さんが切断しました — has disconnected
inline constexpr std::string_view kHasDisconnected = "\x82\xb3\x82\xf1\x82\xaa\x90\xd8\x92\x66\x82\xb5\x82\xdc\x82\xb5\x82\xbd";

/// The host field of an access line whose host name could not be looked up in time. No
/// host name holds parentheses, so it cannot be taken for one.
inline constexpr std::string_view kUnknownHost = "(unknown)";
