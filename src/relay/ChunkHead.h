#pragma once
#include <string_view>

/// The word of a relay chunk that only announces its sender and is never passed on.
inline constexpr std::string_view kServerDuelConnect = "ServerDuelConnect";

/// A relay chunk's first line: its bytes up to, not including, the first CR, LF or NUL.
std::string_view ChunkFirstLine(std::string_view chunk);

/// True when field 1 of the chunk's first line, split as a lobby line is, is the connect
/// word. A chunk whose first line lacks the word's bytes is not split at all, so bulk
/// data costs one scan.
bool IsConnectChunk(std::string_view chunk);
