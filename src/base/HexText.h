#pragma once
#include <optional>
#include <string>
#include <string_view>

/// Bytes as lowercase hex, and back; nullopt for text that is not even-length hex (either
/// case). The console and the lobby's own files carry exact Shift-JIS bytes this way.
std::string HexOf(std::string_view bytes);
std::optional<std::string> BytesOfHex(std::string_view hex);
